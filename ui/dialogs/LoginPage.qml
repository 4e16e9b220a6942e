import QtQuick
import Tarvi

// What the window shows while nobody is logged in: one card in the middle of a dark page with
// the product word, a subtitle naming the step, and either the server form or, while the core
// waits for an answer about a server met for the first time, the trust question. The page holds
// only whether the user is making an account; everything else is the core's.
Rectangle {
    id: login

    property QtObject core: null

    readonly property string server_address: core ? core.server_address : ""
    readonly property bool connecting: core ? core.connecting : false
    readonly property string login_error: core ? core.login_error : ""
    readonly property string pending_fingerprint: core ? core.pending_fingerprint : ""
    property bool signing_up: false

    readonly property real card_width: Math.min(width - 32, 400)
    readonly property real column_width: card_width - 64

    readonly property string login_subtitle: pending_fingerprint !== "" ? "Is this the right server?"
                                           : signing_up ? "Make an account" : "Welcome back"

    function connect(sign_up) {
        core.connect(sign_up)
    }
    function log_out() {
        core.log_out()
    }
    function trust_server() {
        core.trust_server()
    }
    // Gives the keyboard focus to the form's first field, or to the trust question while it
    // stands in the form's place. The window calls it when the user has logged out.
    function take_focus() {
        if (form.item)
            form.item.take_focus()
        else if (trust.item)
            trust.item.forceActiveFocus(Qt.OtherFocusReason)
        else
            forceActiveFocus(Qt.OtherFocusReason)
    }

    objectName: "login_page"
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    color: Look.field

    Rectangle {
        id: card

        objectName: "login_card"
        width: login.card_width
        height: stack.implicitHeight + 64
        // Not clamped: a card taller than the page sticks out equally above and below.
        x: (login.width - width) / 2
        y: (login.height - height) / 2
        color: "#1b1d25"
        border.width: 1
        border.color: Look.line
        radius: 16

        Column {
            id: stack

            x: 32
            y: 32
            width: login.column_width
            spacing: 18

            Column {
                objectName: "heading_group"
                width: parent.width
                spacing: 4

                Text {
                    objectName: "heading"
                    width: parent.width
                    text: "tarvi"
                    font.pixelSize: 28
                    font.weight: 700
                    color: Look.bright

                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Text {
                    objectName: "subtitle"
                    width: parent.width
                    text: login.login_subtitle
                    font.pixelSize: 15
                    color: Look.normal

                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Loader {
                id: trust

                active: login.pending_fingerprint !== ""
                visible: active
                width: parent.width
                sourceComponent: TrustDialog {
                    objectName: "trust_dialog"
                    width: login.column_width
                    page: login
                }
            }

            Loader {
                id: form

                active: login.pending_fingerprint === ""
                visible: active
                width: parent.width
                sourceComponent: ServerForm {
                    objectName: "server_form"
                    width: login.column_width
                    page: login
                }
            }
        }
    }
}
