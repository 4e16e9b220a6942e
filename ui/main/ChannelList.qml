import QtQuick
import QtQuick.Controls
import Tarvi

// The scrolling list of the sidebar: the text channels under "Channels", then, while the
// server has voice rooms, the "Voice" caption and one row per voice room with its members.
Flickable {
    id: root

    required property QtObject core

    // The name of the open text channel; empty while the index names no row.
    readonly property string selected_name: {
        channel_rows.count
        const row = channel_rows.itemAt(core.selected_channel)
        return row ? row.name : ""
    }

    // A text channel row was clicked: the page opens it.
    signal channel_chosen(int index)

    contentWidth: width
    contentHeight: Math.max(height, content.implicitHeight)
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    ScrollBar.vertical: ScrollBar {
        policy: ScrollBar.AsNeeded
    }

    Column {
        id: content

        x: 10
        width: root.width - 20
        topPadding: 10
        bottomPadding: 10
        spacing: 2

        SectionHeading {
            width: content.width
            text: "Channels"
        }

        Column {
            objectName: "channel_list"
            width: content.width
            spacing: 2

            Accessible.role: Accessible.PageTabList

            Repeater {
                id: channel_rows

                model: root.core.channels
                delegate: ChannelRow {
                    width: content.width
                    selected_channel: root.core.selected_channel
                    onActivate: root.channel_chosen(index)
                }
            }
        }

        Loader {
            width: content.width
            active: voice_rows.count > 0
            visible: active
            sourceComponent: VoiceSection {
                width: content.width
            }
        }

        Repeater {
            id: voice_rows

            model: root.core.voice_channels
            delegate: VoiceChannelRow {
                width: content.width
                onClicked: root.core.join_voice(index)
                onMember_clicked: peer => root.core.watch_member(peer)
            }
        }
    }
}
