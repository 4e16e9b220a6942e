import QtQuick

// One option of a ChoiceRow, made by the row's repeater for each entry of its choices.
Rectangle {
    id: option

    required property var modelData
    required property int index
    // The owning row's selection.
    property int selected: -1
    readonly property string text: String(modelData)
    readonly property bool is_selected: index === selected

    signal activate

    // The label's natural width plus 18 at least: a long label widens the option, never cut.
    readonly property real minimum_width: caption.implicitWidth + 18

    implicitWidth: minimum_width
    height: 24
    radius: 6
    color: is_selected ? Look.chosen : area.containsMouse ? Look.hovered_row : "transparent"

    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: is_selected
    Accessible.onPressAction: option.activate()

    MouseArea {
        id: area

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: option.activate()
    }

    Text {
        id: caption

        x: (option.width - width) / 2
        y: (24 - height) / 2
        text: option.text
        font.pixelSize: 12
        font.weight: option.is_selected ? 600 : 400
        color: option.is_selected ? Look.bright : Look.normal

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
