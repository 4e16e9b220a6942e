import QtQuick

// A strip of mutually exclusive options. It never changes its own selection: activating an
// option raises `chosen` with its index, and the host moves `selected`.
Rectangle {
    id: root

    // Option texts, in order: an array of strings or a list model of them.
    property var choices: []
    // Index of the highlighted option; a value that matches no option highlights none.
    property int selected: 0
    property string label: ""
    // Whether Tab reaches each option, and Space picks the focused one (in a dialog).
    property bool focusable: false

    // The sum of the options' minimums (label + 18 each), 2 between them and 3 of padding on
    // each side; the row never asks for less.
    readonly property real minimum_width: {
        let sum = 6 + 2 * Math.max(0, options.count - 1)
        for (let i = 0; i < options.count; ++i) {
            const option = options.itemAt(i)
            if (option)
                sum += option.minimum_width
        }
        return sum
    }
    // Width beyond the minimum, shared evenly by the options.
    readonly property real spare: options.count > 0
                                  ? Math.max(0, width - minimum_width) / options.count : 0

    signal chosen(int index)

    // Where option i starts: after the padding and every earlier option with its gap.
    function option_x(i) {
        let x = 3
        for (let j = 0; j < i; ++j) {
            const option = options.itemAt(j)
            if (option)
                x += option.minimum_width + spare + 2
        }
        return x
    }

    implicitWidth: minimum_width
    implicitHeight: 30
    color: Look.field
    radius: 8

    Accessible.role: Accessible.Grouping
    Accessible.name: label

    Repeater {
        id: options

        model: root.choices

        delegate: ChoiceOption {
            x: root.option_x(index)
            y: 3
            width: minimum_width + root.spare
            selected: root.selected
            focusable: root.focusable
            onActivate: root.chosen(index)
        }
    }
}
