import QtQuick
import Tarvi

// What a logged-in user sees: the channel column (server title and "Log out", the channel
// list, the voice bar, the user panel), the chat column (header, messages, composer) and,
// while a share is watched, the stage. The chat column is the message area: the window's
// width less the 248 px channel column. While watching, an area of 800 px or more shows the
// stage beside a 340 px chat; a narrower one shows it above a chat of 45 % of the height.
Rectangle {
    id: root

    required property QtObject core

    readonly property bool watching: core.watching
    readonly property bool full_screen: core.full_screen
    readonly property bool chat_shown: stage.chat_shown
    readonly property real area_width: width - 248
    readonly property bool wide: area_width >= 800
    readonly property real chat_width: watching && wide ? (chat_shown ? 340 : 0) : area_width
    readonly property real chat_height: watching && !wide ? (chat_shown ? 0.45 * height : 0) : height

    // Where the stage lies, in the window's coordinates, for the picture window over it.
    readonly property real stage_x: full_screen ? 0 : 248
    readonly property real stage_width: full_screen ? width : wide ? area_width - chat_width : area_width
    readonly property real stage_height: full_screen || wide ? height : height - chat_height
    readonly property real stage_picture_top: stage.picture_top
    readonly property real stage_picture_height: stage_height - stage.picture_top
    readonly property real stage_overlay_height: stage.overlay_height

    readonly property alias composer: composer
    readonly property alias message_list: message_list
    readonly property alias stage: stage
    // While the sound settings are open the page's own controls take no keys or focus.
    readonly property bool behind_dialog: sound_settings.item !== null

    // Puts the keyboard focus into the message input.
    function take_focus() {
        composer.box.input.forceActiveFocus(Qt.OtherFocusReason)
    }

    function choose_channel(index) {
        core.select_room(index)
        stage.chat_shown = true
        take_focus()
    }

    color: Look.field

    Rectangle {
        id: sidebar

        objectName: "sidebar"
        enabled: !root.behind_dialog
        width: 248
        height: root.height
        color: "#1b1d25"

        Text {
            objectName: "server_title"
            x: 18
            width: Math.max(0, log_out.x - 18)
            height: 56
            text: root.core.server_name
            color: Look.bright
            font.pixelSize: 15
            font.weight: 600
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight

            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        ActionButton {
            id: log_out

            objectName: "log_out_button"
            x: 248 - 10 - width
            y: 14
            width: label_width + 16
            text: "Log out"
            onClicked: root.core.log_out()
        }

        Rectangle {
            y: 55
            width: 248
            height: 1
            color: Look.line
        }

        ChannelList {
            id: channel_list

            objectName: "channel_list_view"
            y: 56
            width: 248
            height: Math.max(0, voice_bar.y - 56)
            core: root.core
            onChannel_chosen: index => root.choose_channel(index)
        }

        Loader {
            id: voice_bar

            y: user_panel.y - (item ? item.height : 0)
            active: root.core.voice_channel_name !== ""
            sourceComponent: VoiceBar {
                core: root.core
            }
        }

        UserPanel {
            id: user_panel

            objectName: "user_panel"
            y: root.height - 52
            core: root.core
        }
    }

    Item {
        id: message_area

        objectName: "message_area"
        enabled: !root.behind_dialog
        x: 248
        width: root.area_width
        height: root.height
        clip: true

        Item {
            id: chat

            objectName: "chat_panel"
            x: root.area_width - root.chat_width
            y: root.height - root.chat_height
            width: root.chat_width
            height: root.chat_height
            visible: !(root.watching && !root.chat_shown)

            Text {
                id: hash

                x: 20
                height: 56
                text: "#"
                color: Look.secondary
                font.pixelSize: 20
                verticalAlignment: Text.AlignVCenter

                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                objectName: "room_name"
                x: hash.x + hash.width + 8
                height: 56
                text: channel_list.selected_name
                color: Look.bright
                font.pixelSize: 16
                font.weight: 600
                verticalAlignment: Text.AlignVCenter

                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Rectangle {
                y: 55
                width: root.chat_width
                height: 1
                color: Look.line
            }

            MessageList {
                id: message_list

                objectName: "message_list"
                y: 56
                width: root.chat_width
                height: Math.max(50, root.chat_height - 56 - composer.height)
                core: root.core
            }

            Loader {
                y: 56
                active: message_list.count === 0
                sourceComponent: MessageListPlaceholder {
                    objectName: "message_placeholder"
                    loaded: root.core.messages_loaded
                    area_width: message_list.width
                    area_height: message_list.height
                }
            }

            Composer {
                id: composer

                objectName: "composer"
                y: message_list.y + message_list.height
                width: root.chat_width
                core: root.core
                channel_name: channel_list.selected_name
            }
        }
    }

    Stage {
        id: stage

        objectName: "stage"
        enabled: !root.behind_dialog
        x: root.stage_x
        width: root.stage_width
        height: root.stage_height
        visible: root.watching
        core: root.core
    }

    Loader {
        x: root.width - root.chat_width
        active: root.watching && root.wide && root.chat_shown && !root.full_screen
        sourceComponent: ChatDivider {
            height: root.height
        }
    }

    // The sound settings card stands over the foot of the channel column, above the user
    // panel. From the card's top edge down to the user panel the column shows only its own
    // colour, so no cut piece of the voice bar or of a channel row peeks out beside the card.
    Loader {
        objectName: "sound_settings_cover"
        active: sound_settings.item !== null
        y: sound_settings.item ? sound_settings.item.card_top : 0
        sourceComponent: Rectangle {
            width: 248
            height: Math.max(0, user_panel.y - parent.y)
            color: sidebar.color
        }
    }

    Loader {
        anchors.fill: parent
        active: root.core.sound_settings_open
        sourceComponent: ClickAwayArea {
            onClicked: root.core.sound_settings_open = false
        }
    }

    DialogSlot {
        id: sound_settings

        anchors.fill: parent
        source: "qrc:/Tarvi/dialogs/SoundSettings.qml"
        wanted: root.core.sound_settings_open
        core: root.core
        gives_focus_back: true
        onFocus_lost: root.take_focus()
    }
}
