import QtQuick
import QtQuick.Layouts

// A 28 px high text button whose width its host gives. The label brightens under the pointer,
// a thin accent border shows keyboard focus, and Return, Enter or Space press it.
Rectangle {
    id: root

    property string text: ""
    // What the host's layout reads: the label's natural width, and 8 px on each side of it.
    readonly property real label_width: caption.implicitWidth
    readonly property real minimum_width: label_width + 16

    signal clicked

    implicitWidth: minimum_width
    implicitHeight: 28
    height: 28
    radius: 6
    color: "transparent"
    border.color: Look.accent
    border.width: activeFocus ? 1 : 0
    activeFocusOnTab: true

    Layout.minimumWidth: minimum_width
    Layout.preferredWidth: label_width

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: root.clicked()

    Keys.onPressed: event => {
        event.accepted = Look.activates(event)
        if (event.accepted)
            root.clicked()
    }

    MouseArea {
        id: area

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPressed: root.forceActiveFocus(Qt.MouseFocusReason)
        onClicked: root.clicked()
    }

    Text {
        id: caption

        objectName: "label"
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        text: root.text
        font.pixelSize: 13
        color: area.containsMouse ? Look.bright : Look.normal

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
