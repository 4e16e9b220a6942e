import QtQuick
import Tarvi

// The watched stream's sound button, and beside it the volume slider while the stage is wider
// than 560. The button silences the stream and brings back the volume it had before.
Item {
    id: root

    // The stage's volume; anything that is not a number counts as silent.
    property real volume: 1
    property real stage_width: 0
    // The volume that switching the sound on again restores; it lives in the stage.
    property real volume_before_mute: 1

    readonly property bool muted: !(Math.abs(volume) >= 0.000001)
    readonly property real shown_volume: isNaN(volume) ? 0 : Math.min(1, Math.max(0, volume))

    signal volume_chosen(real volume)
    signal muting(real volume)

    implicitWidth: slider.active ? 32 + 2 + 90 : 32
    implicitHeight: 56

    BarButton {
        objectName: "stream_sound_button"
        y: 12
        icon: "M4 9 v6 h4 l5 4 v-14 l-5 4 z M16.5 9 a4.5 4.5 0 0 1 0 6"
        crossed: root.muted
        rest_background: root.muted ? Look.with_alpha(Look.problem, 0.16) : "transparent"
        hover_background: root.muted ? Look.with_alpha(Look.problem, 0.24) : Look.chosen
        icon_color: root.muted ? Look.problem : hovered ? Look.bright : Look.normal
        label: root.muted ? "Hear it again" : "Don't hear it"
        onClicked: {
            if (root.muted) {
                root.volume_chosen(root.volume_before_mute)
            } else {
                root.muting(root.volume)
                root.volume_chosen(0)
            }
        }
    }

    Loader {
        id: slider

        x: 34
        active: root.stage_width > 560
        sourceComponent: StreamVolumeSlider {
            volume: root.shown_volume
            onVolume_chosen: volume => root.volume_chosen(volume)
        }
    }
}
