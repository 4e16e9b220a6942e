import QtQuick
import Tarvi
import QtQuick.Controls

// The watched stream's volume: the stock slider from 0 to 1 in steps of 0.01. Only the user's
// changes are reported; a value written back by the core moves the thumb and reports nothing.
Item {
    id: root

    // The stage's volume, already made safe to show (a number from 0 to 1).
    property real volume: 1

    signal volume_chosen(real volume)

    implicitWidth: 90
    implicitHeight: 56
    width: 90
    height: 56

    Slider {
        id: slider

        objectName: "stream_volume_slider"
        y: Math.max(56 - height, 0) / 2
        width: 90
        height: 20
        from: 0
        to: 1
        stepSize: 0.01
        value: root.volume
        orientation: Qt.Horizontal
        padding: 0

        // A thin rail 10 in from each end, filled in the accent up to the thumb.
        background: Item {
            Rectangle {
                objectName: "rail"
                x: 10
                y: (slider.height - height) / 2
                width: slider.width - 20
                height: 4
                radius: 2
                color: "#3b3f50"

                Rectangle {
                    objectName: "track"
                    width: slider.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: Look.accent
                }
            }
        }

        // A round thumb 20 across with an accent dot that grows under the pointer and shrinks
        // while the thumb is held or has the keyboard focus.
        handle: Rectangle {
            objectName: "thumb"
            x: slider.visualPosition * (slider.width - width)
            y: (slider.height - height) / 2
            width: 20
            height: 20
            radius: 10
            color: "#32354a"
            border.width: 1
            border.color: "#454a5e"

            Rectangle {
                objectName: "thumb_dot"
                x: (20 - width) / 2
                y: (20 - height) / 2
                width: slider.pressed || slider.activeFocus ? 8 : slider.hovered ? 12 : 10
                height: width
                radius: width / 2
                color: Look.accent

                Behavior on width {
                    NumberAnimation {
                        duration: Look.hover_ms
                        easing.type: Easing.Linear
                    }
                }
            }
        }

        Accessible.name: "How loud it is"

        // The stock slider steps with the arrows; Home and End go to the ends.
        Keys.onPressed: event => {
            const end = event.key === Qt.Key_Home ? from : event.key === Qt.Key_End ? to : NaN
            if (isNaN(end))
                return
            event.accepted = true
            if (Math.abs(end - root.volume) >= 0.000001)
                root.volume_chosen(end)
        }

        onValueChanged: {
            // A value that is no number is never passed on: it must not play at full volume.
            if (isNaN(value) || Math.abs(value - root.volume) < 0.000001)
                return
            root.volume_chosen(value)
        }
    }
}
