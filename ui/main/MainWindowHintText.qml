import QtQuick
import Tarvi

// The grey hint inside the empty message input; one line, never shortened.
Text {
    objectName: "composer_hint"
    x: 16
    y: 12
    width: implicitWidth
    height: 22
    color: Look.secondary
    font.pixelSize: 15
    verticalAlignment: Text.AlignVCenter

    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
