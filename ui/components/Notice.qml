import QtQuick

// A message for the user in red on a faint red box, with a "x" that dismisses it. The host
// creates it while its text is not empty and empties the text on `dismissed`.
Rectangle {
    id: root

    property string text: ""

    signal dismissed

    // One line gives 44; wrapped lines make it as high as the text plus 20.
    implicitHeight: Math.max(message.implicitHeight, 24) + 20
    height: implicitHeight
    implicitWidth: message.implicitWidth + 48
    radius: 8
    color: Look.with_alpha(Look.problem, 0.14)

    Text {
        id: message

        objectName: "message"
        x: 14
        y: 10
        width: Math.max(0, root.width - 48)
        height: root.height - 20
        text: root.text
        font.pixelSize: 13
        color: Look.problem
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Button {
        objectName: "dismiss"
        x: root.width - 34
        y: 10
        text: "×"
        label: "Dismiss"
        onClicked: root.dismissed()
    }
}
