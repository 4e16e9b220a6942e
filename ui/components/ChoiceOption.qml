import QtQuick

// One option of a ChoiceRow, made by the row's repeater for each entry of its choices.
Rectangle {
    id: option

    required property var modelData
    required property int index
    // The owning row's selection.
    property int selected: -1
    // Tab reaches the option and Space picks it; Return is left to the host (a dialog's
    // default action).
    property bool focusable: false
    readonly property string text: String(modelData)
    readonly property bool is_selected: index === selected

    signal activate

    // The label's natural width plus 18 at least: a long label widens the option, never cut.
    readonly property real minimum_width: caption.implicitWidth + 18

    implicitWidth: minimum_width
    height: 24
    radius: 6
    color: is_selected ? Look.chosen : area.containsMouse ? Look.hovered_row : "transparent"

    activeFocusOnTab: focusable

    Keys.onPressed: event => {
        event.accepted = option.focusable && event.key === Qt.Key_Space
                && !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
        if (event.accepted)
            option.activate()
    }

    Accessible.focusable: focusable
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
        onPressed: {
            if (option.focusable)
                option.forceActiveFocus(Qt.MouseFocusReason)
        }
        onClicked: option.activate()
    }

    Loader {
        objectName: "focus_ring"
        active: option.activeFocus
        anchors.fill: parent
        sourceComponent: FocusRing {
            radius: option.radius
        }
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
