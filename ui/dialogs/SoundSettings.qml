import QtQuick
import Tarvi

// The small card over the lower left corner in which the user picks the microphone and the
// speakers and switches noise removal. Every change goes to the core at once; the close button
// and Escape only drop the card. It takes the keys when made; the page behind it takes none
// while it is open, so Tab goes round the close button, the two choices and the check box.
FocusScope {
    id: root

    property QtObject core: null

    readonly property bool narrow: core.watching
    readonly property real content_width: card.width - 32
    // Where the card's top edge lies, for the host to blank what the card covers around it.
    readonly property real card_top: card.y

    objectName: "sound_settings"
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    focus: true

    Component.onCompleted: forceActiveFocus()
    // Tab goes round: from the check box to the close button, and Backtab the other way.
    KeyNavigation.tab: close_button
    KeyNavigation.backtab: noise

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Escape) {
            event.accepted = true
            root.core.sound_settings_open = false
        }
    }

    CardShadow {
        x: card.x
        y: card.y
        width: card.width
        height: card.height
        blur: 24
        strength: 0.45
        radius: 12
    }

    Rectangle {
        id: card

        objectName: "sound_card"
        x: root.narrow ? 6 : 10
        width: root.narrow ? 236 : 320
        height: stack.implicitHeight + 32
        y: root.height - height - 60
        color: "#1b1d25"
        border.width: 1
        border.color: Look.line
        radius: 12

        // Takes every press on the card, so nothing behind it sees one.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Column {
            id: stack

            x: 16
            y: 16
            width: root.content_width
            spacing: 12

            Item {
                width: parent.width
                height: Math.max(title.implicitHeight, 24)

                Text {
                    id: title

                    width: parent.width - 24
                    height: parent.height
                    text: "Sound"
                    font.pixelSize: 16
                    font.weight: 600
                    color: Look.bright
                    verticalAlignment: Text.AlignVCenter

                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Button {
                    id: close_button

                    objectName: "sound_close"
                    KeyNavigation.backtab: noise
                    x: parent.width - 24
                    text: "\u00d7"
                    label: "Close"
                    focusable: true
                    onClicked: root.core.sound_settings_open = false
                }
            }

            DeviceChoice {
                objectName: "microphone_group"
                width: parent.width
                label: "Microphone"
                choices: root.core.microphones
                onPicked: index => root.core.choose_microphone(index)
            }

            DeviceChoice {
                objectName: "speakers_group"
                width: parent.width
                label: "Speakers"
                choices: root.core.speakers
                onPicked: index => root.core.choose_speakers(index)
            }

            CheckBox {
                id: noise

                objectName: "noise_box"
                KeyNavigation.tab: close_button
                width: parent.width
                text: "Remove background noise"
                checked: !root.core.keep_noise
                onToggled: value => root.core.set_keep_noise(!value)
            }
        }
    }
}
