import QtQuick
import Tarvi

// The question on a first visit of a server: its address and fingerprint, what happens next,
// and the two answers. It keeps nothing; the core clears the fingerprint once answered. It
// takes the keys when it comes, without marking either answer: Tab goes to the answers, and
// Escape cancels wherever the focus is inside it.
Column {
    id: dialog

    property Item page: null

    readonly property string first_visit_text: "You haven't been at " + page.server_address
        + " before. Compare its fingerprint with the one its owner sees when the server starts:"

    spacing: 16

    Component.onCompleted: forceActiveFocus(Qt.OtherFocusReason)
    // Tab goes round the two answers, whichever way.
    KeyNavigation.tab: trust_button
    KeyNavigation.backtab: cancel.button

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Escape) {
            event.accepted = true
            dialog.page.log_out()
        }
    }

    Text {
        objectName: "question"
        width: dialog.width
        text: dialog.first_visit_text
        font.pixelSize: Look.font_size
        color: Look.normal
        wrapMode: Text.WordWrap

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Rectangle {
        objectName: "fingerprint_box"
        width: dialog.width
        height: fingerprint.height + 24
        color: Look.field
        radius: 8

        Text {
            id: fingerprint

            objectName: "fingerprint"
            x: 12
            y: 12
            width: dialog.width - 24
            // A break may follow every "-" and nothing else, so the groups of four stay whole
            // whatever digit starts the next one.
            text: dialog.page.pending_fingerprint.replace(/-/g, "-\u200b")
            font.pixelSize: 14
            color: Look.bright
            wrapMode: Text.WordWrap

            Accessible.role: Accessible.StaticText
            Accessible.name: dialog.page.pending_fingerprint
        }
    }

    // What the session does: a server whose fingerprint later differs from the stored one is
    // refused without asking, so the note says so.
    Text {
        objectName: "note"
        width: dialog.width
        text: "Your password is only sent if you go on. You won't be asked again: if the fingerprint ever changes, tarvi refuses to connect."
        font.pixelSize: 12
        color: Look.secondary
        wrapMode: Text.WordWrap

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    PrimaryButton {
        id: trust_button

        objectName: "trust_button"
        KeyNavigation.backtab: cancel.button
        width: dialog.width
        height: 42
        text: "It's the right one"
        onActivated: dialog.page.trust_server()
    }

    CentredActionButton {
        id: cancel

        objectName: "cancel_button"
        tab_next: trust_button
        width: dialog.width
        height: 28
        text: "Cancel"
        onClicked: dialog.page.log_out()
    }
}
