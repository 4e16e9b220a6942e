import QtQuick
import QtQuick.Controls as Stock
import Tarvi

// One device choice of the sound settings: its label above the stock drop-down, with a focus
// ring while the drop-down has the keyboard focus. `choices` is the core's record
// {names: [string], current: int}; entry 0 is the system's choice.
Column {
    id: group

    property string label: ""
    property var choices: ({names: [], current: 0})
    readonly property alias box: box

    signal picked(int index)

    spacing: 6

    Text {
        width: group.width
        text: group.label
        font.pixelSize: 12
        font.weight: 600
        color: Look.normal
        wrapMode: Text.WordWrap

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Stock.ComboBox {
        id: box

        objectName: "choice"
        width: Math.max(group.width, 160)
        height: Math.max(implicitHeight, 32)
        model: group.choices && group.choices.names ? group.choices.names : []
        currentIndex: group.choices && group.choices.current !== undefined
                      ? group.choices.current : 0
        onActivated: index => group.picked(index)

        Accessible.name: group.label

        Loader {
            objectName: "focus_ring"
            active: box.enabled && box.activeFocus
            anchors.fill: parent
            sourceComponent: FocusRing {
                radius: 3
            }
        }
    }
}
