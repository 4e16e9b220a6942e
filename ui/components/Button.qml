import QtQuick

// A 24 x 24 square with one glyph (every host gives it "x") that closes or dismisses what it
// sits in. Its accessible name is `label`, not the glyph. It takes no keyboard focus.
Rectangle {
    id: root

    property string text: ""
    property string label: ""

    signal clicked

    width: 24
    height: 24
    radius: 6
    color: area.containsMouse ? Look.chosen : "transparent"

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: root.clicked()

    MouseArea {
        id: area

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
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
