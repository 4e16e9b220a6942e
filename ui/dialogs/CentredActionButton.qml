import QtQuick
import Tarvi

// A row 28 high holding one ActionButton, centred, and flush left when its label is wider
// than the row.
Item {
    id: row

    property alias text: button.text
    readonly property alias button: button
    // Where Tab goes from the button, when not to the next item of the window.
    property Item tab_next: null

    signal clicked

    implicitHeight: 28

    ActionButton {
        id: button

        objectName: "action"
        KeyNavigation.tab: row.tab_next
        width: Math.max(Math.min(row.width, label_width), label_width + 16)
        x: Math.max((row.width - width) / 2, 0)
        onClicked: row.clicked()
    }
}
