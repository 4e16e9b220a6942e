import QtQuick
import Tarvi

// The stage's button that hides the chat beside the stage and shows it again.
Item {
    id: root

    property bool chat_shown: true

    signal toggle

    implicitWidth: 32
    implicitHeight: 56

    BarButton {
        objectName: "chat_toggle"
        y: 12
        icon: "M4 5 h16 v11 h-8 l-4 4 v-4 h-4 z"
        label: root.chat_shown ? "Hide the chat" : "Show the chat beside it"
        onClicked: root.toggle()
    }
}
