import QtQuick
import Tarvi

// The 32 x 32 icon button of the sidebar's bars and the stage: a rounded frame that fades in
// its hover fill, a thin accent border while it has keyboard focus, and an 18 px line icon.
// A click, Return or Space while focused, and the accessible press all raise `activated` once.
// `off` gives the red look of a switched-off control (a muted microphone, a silenced stream).
Rectangle {
    id: root

    property string icon: ""
    property bool crossed: false
    property string label: ""
    property bool off: false
    // The fill at rest and under the pointer; the stop button keeps a red tint at rest.
    property color rest_fill: off ? Look.with_alpha(Look.problem, 0.16) : "transparent"
    property color hover_fill: off ? Look.with_alpha(Look.problem, 0.24) : Look.chosen
    // Set for an icon with a fixed colour; otherwise it brightens under the pointer.
    property color fixed_icon_color: "transparent"
    readonly property bool hovered: area.containsMouse

    signal activated

    width: 32
    height: 32
    implicitWidth: 32
    implicitHeight: 32
    radius: 8
    color: hovered ? hover_fill : rest_fill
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
    Accessible.onPressAction: root.activated()

    Keys.onPressed: event => {
        event.accepted = Look.activates(event)
        if (event.accepted)
            root.activated()
    }

    MouseArea {
        id: area

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPressed: root.forceActiveFocus(Qt.MouseFocusReason)
        onClicked: root.activated()
    }

    LineIcon {
        x: 7
        y: 7
        icon: root.icon
        crossed: root.crossed
        color: root.fixed_icon_color.a > 0 ? root.fixed_icon_color
                                           : root.off ? Look.problem
                                                      : root.hovered ? Look.bright : Look.normal
    }
}
