import QtQuick

// The one look of the bars' icon buttons (leave, share, the sharing controls, the stage's
// buttons): a 32 x 32 rounded square with an 18 x 18 line icon, a fill under the pointer and an
// accent border while focused. A click, Return, Enter or Space while focused, and the
// accessible default action all raise `clicked`.
Rectangle {
    id: root

    property string icon: ""
    property bool crossed: false
    // What a press does, for assistive technology ("Leave the voice channel").
    property string label: ""
    readonly property bool hovered: area.containsMouse
    // Hosts with their own colours (the red stop button) replace these.
    property color icon_color: hovered ? Look.bright : Look.normal
    property color rest_background: "transparent"
    property color hover_background: Look.chosen

    signal clicked

    width: 32
    height: 32
    radius: 8
    color: hovered ? hover_background : rest_background
    border.color: Look.accent
    border.width: activeFocus ? 1 : 0
    activeFocusOnTab: true

    Behavior on color {
        ColorAnimation {
            duration: Look.hover_ms
            easing.type: Easing.Linear
        }
    }

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.focusable: true
    Accessible.onPressAction: root.clicked()

    Keys.onPressed: event => {
        event.accepted = Look.activates(event)
        if (event.accepted)
            root.clicked()
    }

    MouseArea {
        id: area

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPressed: root.forceActiveFocus(Qt.MouseFocusReason)
        onClicked: root.clicked()
    }

    LineIcon {
        objectName: "icon"
        x: 7
        y: 7
        icon: root.icon
        crossed: root.crossed
        color: root.icon_color
    }
}
