import QtQuick
import Tarvi

// A check box with its text: an 18 x 18 box, then the text. A click, Return or Space while it
// has focus, and the accessible default action raise `toggled` with the flipped state. The box
// never writes `checked` itself, which would cut the host's binding: it shows what the host
// sets, and the host sets the new state once its owner has taken it.
Item {
    id: root

    property string text: ""
    property bool checked: false

    signal toggled(bool value)

    function flip() {
        toggled(!checked)
    }

    implicitWidth: 18 + 8 + caption.implicitWidth
    implicitHeight: Math.max(18, caption.implicitHeight)
    activeFocusOnTab: true

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.focusable: true
    Accessible.onPressAction: root.flip()
    Accessible.onToggleAction: root.flip()

    Keys.onPressed: event => {
        event.accepted = Look.activates(event)
        if (event.accepted)
            root.flip()
    }

    MouseArea {
        id: area

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPressed: root.forceActiveFocus(Qt.MouseFocusReason)
        onClicked: root.flip()
    }

    Rectangle {
        id: box

        objectName: "box"
        y: (root.height - 18) / 2
        width: 18
        height: 18
        radius: 4
        color: root.checked ? Look.accent : Look.field
        border.width: root.checked ? 0 : 1
        border.color: area.containsMouse ? Look.secondary : Look.line

        Loader {
            objectName: "tick"
            active: root.checked
            anchors.fill: parent
            sourceComponent: LineIcon {
                x: 2
                y: 2
                width: 14
                height: 14
                icon: "M5 12 L10 17 L19 7"
                color: "#10121a"
            }
        }
    }

    Loader {
        objectName: "focus_ring"
        active: root.activeFocus
        x: box.x - 3
        y: box.y - 3
        width: 24
        height: 24
        sourceComponent: FocusRing {
            radius: 6
        }
    }

    Text {
        id: caption

        x: 26
        y: (root.height - height) / 2
        width: Math.max(0, root.width - 26)
        text: root.text
        font.pixelSize: 13
        color: Look.bright
        elide: Text.ElideRight

        Accessible.ignored: true
    }
}
