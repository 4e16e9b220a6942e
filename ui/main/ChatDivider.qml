import QtQuick
import Tarvi

// The 1 px line between the stage and the chat beside it.
Rectangle {
    objectName: "chat_divider"
    width: 1
    color: Look.line
}
