import QtQuick

// A 24 x 24 square with one glyph (every host gives it "x") that closes or dismisses what it
// sits in. Its accessible name is `label`, not the glyph. It takes keyboard focus only where
// its host makes it `focusable` (in a dialog, whose controls Tab must all reach); then Return or
// Space press it and a ring shows the focus.
Rectangle {
    id: root

    property string text: ""
    property string label: ""
    property bool focusable: false

    signal clicked

    width: 24
    height: 24
    radius: 6
    color: area.containsMouse ? Look.chosen : "transparent"

    activeFocusOnTab: focusable

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.focusable: focusable
    Accessible.onPressAction: root.clicked()

    Keys.onPressed: event => {
        event.accepted = root.focusable && Look.activates(event)
        if (event.accepted)
            root.clicked()
    }

    MouseArea {
        id: area

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPressed: {
            if (root.focusable)
                root.forceActiveFocus(Qt.MouseFocusReason)
        }
        onClicked: root.clicked()
    }

    Loader {
        objectName: "focus_ring"
        active: root.activeFocus
        anchors.fill: parent
        sourceComponent: FocusRing {
            radius: root.radius
        }
    }

    Text {
        objectName: "glyph"
        // A glyph wider than the box overhangs both sides equally.
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        text: root.text
        font.pixelSize: 16
        color: Look.bright

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
