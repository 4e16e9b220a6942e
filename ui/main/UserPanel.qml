import QtQuick
import Tarvi

// The strip at the foot of the channel column: who is logged in, and the microphone, hearing
// and sound settings buttons. It only reports presses; the core decides what they change.
Rectangle {
    id: root

    required property QtObject core

    width: 248
    height: 52
    color: Look.with_alpha(Look.chosen, 0.45)

    Text {
        objectName: "account_name"
        x: 18
        width: 118
        height: 52
        text: root.core.account_name
        color: Look.bright
        font.weight: 600
        font.pixelSize: Look.font_size
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    BarButton {
        objectName: "mute_button"
        x: 138
        y: 10
        icon: "M12 3 a3 3 0 0 1 3 3 v5 a3 3 0 0 1 -6 0 v-5 a3 3 0 0 1 3 -3 z M6 11 a6 6 0 0 0 12 0 M12 17 v4"
        crossed: root.core.muted
        rest_background: root.core.muted ? Look.with_alpha(Look.problem, 0.16) : "transparent"
        hover_background: root.core.muted ? Look.with_alpha(Look.problem, 0.24) : Look.chosen
        icon_color: root.core.muted ? Look.problem : hovered ? Look.bright : Look.normal
        label: root.core.muted ? "Unmute" : "Mute"
        onClicked: root.core.toggle_mute()
    }

    BarButton {
        objectName: "deafen_button"
        x: 172
        y: 10
        icon: "M4 17 v-5 a8 8 0 0 1 16 0 v5 M4 14 h3 v6 h-1 a2 2 0 0 1 -2 -2 z M20 14 h-3 v6 h1 a2 2 0 0 0 2 -2 z"
        crossed: root.core.deafened
        rest_background: root.core.deafened ? Look.with_alpha(Look.problem, 0.16) : "transparent"
        hover_background: root.core.deafened ? Look.with_alpha(Look.problem, 0.24) : Look.chosen
        icon_color: root.core.deafened ? Look.problem : hovered ? Look.bright : Look.normal
        label: root.core.deafened ? "Hear others again" : "Stop hearing others"
        onClicked: root.core.toggle_deafen()
    }

    BarButton {
        objectName: "sound_settings_button"
        x: 206
        y: 10
        icon: "M4 8 h9 M17 8 h3 M13 8 a2 2 0 1 0 4 0 a2 2 0 1 0 -4 0 M4 16 h3 M11 16 h9 M7 16 a2 2 0 1 0 4 0 a2 2 0 1 0 -4 0"
        label: "Microphone and speakers"
        onClicked: {
            // The device lists are asked for before the card opens, never when it closes.
            if (!root.core.sound_settings_open)
                root.core.refresh_devices()
            root.core.sound_settings_open = !root.core.sound_settings_open
        }
    }
}
