import QtQuick

// The small grey caption that opens a group of the channel list. The host gives x, y and width.
Item {
    id: root

    property string text: ""

    height: 28
    implicitHeight: 28
    implicitWidth: caption.implicitWidth + 10

    Text {
        id: caption

        x: 10
        width: Math.max(0, root.width - 10)
        height: 28
        text: root.text
        font.pixelSize: 12
        font.weight: 600
        color: Look.secondary
        verticalAlignment: Text.AlignVCenter

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
