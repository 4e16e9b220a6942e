import QtQuick
import Tarvi

// What the voice bar shows under its row while the user shares: the shared source, a button
// that opens the share dialog again, a button that stops the share, and the viewer line.
Item {
    id: root

    property string share_title: ""
    property string share_status: ""

    signal change_share
    signal stop_sharing

    width: 220
    implicitHeight: 32 + status.implicitHeight + 6
    height: implicitHeight

    Text {
        objectName: "source_line"
        width: 152
        height: 32
        text: "You share " + root.share_title
        color: Look.bright
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    BarButton {
        objectName: "share_other_button"
        x: 154
        icon: "M4 8 h9 M17 8 h3 M13 8 a2 2 0 1 0 4 0 a2 2 0 1 0 -4 0 M4 16 h3 M11 16 h9 M7 16 a2 2 0 1 0 4 0 a2 2 0 1 0 -4 0"
        label: "Share something else, or in another way"
        onClicked: root.change_share()
    }

    BarButton {
        objectName: "stop_sharing_button"
        x: 188
        icon: "M3 5 h18 v11 h-18 z M8 20 h8 M12 16 v4"
        crossed: true
        icon_color: Look.problem
        rest_background: Look.with_alpha(Look.problem, 0.16)
        hover_background: Look.with_alpha(Look.problem, 0.24)
        label: "Stop sharing"
        onClicked: root.stop_sharing()
    }

    Text {
        id: status

        objectName: "share_status"
        y: 32
        width: 220
        text: root.share_status
        color: Look.secondary
        font.pixelSize: 12
        elide: Text.ElideRight

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
