import QtQuick
import Tarvi

// The foot of the chat column: the notice that says why a message was not sent, above the
// message input box. Its height is the cells' heights, 8 between them, 8 above and 16 below.
Item {
    id: root

    required property QtObject core
    property string channel_name: ""
    readonly property alias box: box

    implicitHeight: 8 + (notice.item ? notice.item.height + 8 : 0) + box.height + 16
    height: implicitHeight

    function send(text) {
        const taken = core.post_message(text)
        if (taken)
            core.stick_to_bottom = true
        return taken
    }

    Loader {
        id: notice

        x: 16
        y: 8
        active: root.core.composer_notice !== ""
        sourceComponent: Notice {
            width: root.width - 32
            text: root.core.composer_notice
            onDismissed: root.core.composer_notice = ""
        }
    }

    MessageInputBox {
        id: box

        objectName: "composer_box"
        x: 16
        y: 8 + (notice.item ? notice.item.height + 8 : 0)
        width: root.width - 32
        core: root.core
        placeholder_text: "Message #" + root.channel_name
        send: text => root.send(text)
    }
}
