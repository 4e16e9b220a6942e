import QtQuick
import Tarvi

// The full-width accent button of the dialogs (log in, trust, share). While `ready` is false it
// turns grey, takes no pointer or keys and its accessible action does nothing. Return or Space
// while it has focus, a click and the accessible default action raise `activated`.
Rectangle {
    id: root

    property string text: ""
    property bool ready: true
    readonly property bool hovered: area.containsMouse
    readonly property bool pressed: area.pressed

    signal activated

    // The accent with its HSV value scaled, hue, saturation and alpha kept.
    function shade(c, factor) {
        return Qt.hsva(c.hsvHue, c.hsvSaturation, Math.min(1, c.hsvValue * factor), c.a)
    }

    implicitHeight: 42
    radius: 9
    enabled: ready
    activeFocusOnTab: true
    color: !ready ? Look.chosen
                  : pressed ? shade(Look.accent, 1 / 1.15)
                            : hovered ? shade(Look.accent, 1.08) : Look.accent
    border.color: Look.bright
    border.width: activeFocus ? 2 : 0

    Behavior on color {
        ColorAnimation {
            duration: Look.hover_ms
            easing.type: Easing.Linear
        }
    }

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: ready
    // An assistive client can press a disabled button; it must not act then.
    Accessible.onPressAction: {
        if (root.ready)
            root.activated()
    }

    Keys.onPressed: event => {
        event.accepted = root.ready && Look.activates(event)
        if (event.accepted)
            root.activated()
    }

    MouseArea {
        id: area

        anchors.fill: parent
        enabled: root.ready
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPressed: root.forceActiveFocus(Qt.MouseFocusReason)
        onClicked: root.activated()
    }

    Text {
        objectName: "label"
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        text: root.text
        font.pixelSize: 15
        font.weight: 600
        color: root.ready ? "#10121a" : Look.secondary

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
