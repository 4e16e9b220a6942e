import QtQuick
import QtQuick.Controls as Stock
import Tarvi

// One device choice of the sound settings: its label above the stock drop-down, with a focus
// ring while the drop-down has the keyboard focus. `choices` is the core's record
// {names: [string], current: int}; entry 0 is the system's choice. The drop-down is dressed as
// the window's inset boxes: dark, rounded, its text 12 px in and an arrow at its right end.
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
        font.pixelSize: 13
        leftPadding: 12
        rightPadding: 34

        Accessible.name: group.label

        background: Rectangle {
            objectName: "choice_background"
            implicitWidth: 160
            implicitHeight: 32
            radius: 6
            color: Look.field
            border.width: 1
            border.color: box.hovered || box.pressed || box.popup.visible ? Look.secondary : Look.line

            Behavior on border.color {
                ColorAnimation {
                    duration: Look.hover_ms
                    easing.type: Easing.Linear
                }
            }
        }

        contentItem: Text {
            objectName: "choice_text"
            text: box.displayText
            font: box.font
            color: Look.bright
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight

            Accessible.ignored: true
        }

        indicator: LineIcon {
            x: box.width - width - 10
            y: (box.height - height) / 2
            width: 16
            height: 16
            icon: box.popup.visible ? "M6 15 L12 9 L18 15" : "M6 9 L12 15 L18 9"
            color: box.hovered ? Look.bright : Look.normal
        }

        delegate: Stock.ItemDelegate {
            id: entry

            required property var modelData
            required property int index

            width: box.width - 8
            height: 30
            leftPadding: 8
            rightPadding: 8
            highlighted: box.highlightedIndex === index
            text: String(modelData)

            contentItem: Text {
                text: entry.text
                font: box.font
                color: entry.index === box.currentIndex ? Look.bright : Look.normal
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }

            background: Rectangle {
                radius: 6
                color: entry.highlighted ? Look.chosen
                       : entry.index === box.currentIndex ? Look.hovered_row : "transparent"
            }
        }

        popup: Stock.Popup {
            y: box.height + 4
            width: box.width
            implicitHeight: Math.min(contentItem.implicitHeight + 8, 240)
            padding: 4

            contentItem: ListView {
                clip: true
                implicitHeight: contentHeight
                model: box.popup.visible ? box.delegateModel : null
                currentIndex: box.highlightedIndex
                boundsBehavior: Flickable.StopAtBounds
            }

            background: Rectangle {
                color: "#1b1d25"
                radius: 8
                border.width: 1
                border.color: Look.line
            }
        }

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
