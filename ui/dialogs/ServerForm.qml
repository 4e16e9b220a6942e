import QtQuick
import Tarvi

// The log-in card's form: server, name and password (and the sign-up password while making an
// account), the last error, the main button and the switch between logging in and making an
// account, which cancels a running attempt instead. Its texts are the core's properties; it
// only edits them and calls the page's callbacks.
Column {
    id: server_form

    property Item page: null
    readonly property QtObject core: page.core
    readonly property bool connecting: page.connecting
    readonly property bool signing_up: page.signing_up

    readonly property string login_button_text: connecting ? "Connecting\u2026"
                                              : signing_up ? "Make the account" : "Log in"
    readonly property string mode_button_text: connecting ? "Cancel"
                                             : signing_up ? "I have an account" : "I'm new here"

    // Every way of sending the form ends here, and none acts while an attempt runs: Return in a
    // field can come from a key that was on its way when the fields turned off.
    function submit() {
        if (!connecting)
            page.connect(page.signing_up)
    }

    // Gives the keyboard focus to the first field.
    function take_focus() {
        server.take_focus()
    }

    spacing: 16

    TextField {
        id: server

        objectName: "server_field"
        width: server_form.width
        label: "Server"
        placeholder: "chat.example.org"
        enabled: !server_form.connecting
        text: server_form.core.server_address
        onTextEdited: server_form.core.server_address = text
        onAccepted: name.take_focus()
    }

    TextField {
        id: name

        objectName: "name_field"
        width: server_form.width
        label: "Name"
        enabled: !server_form.connecting
        text: server_form.core.user_name
        onTextEdited: server_form.core.user_name = text
        onAccepted: password.take_focus()
    }

    TextField {
        id: password

        objectName: "password_field"
        width: server_form.width
        label: "Password"
        password: true
        enabled: !server_form.connecting
        text: server_form.core.password
        onTextEdited: server_form.core.password = text
        onAccepted: server_form.submit()
    }

    Loader {
        active: server_form.signing_up
        visible: active
        width: server_form.width
        sourceComponent: SignUpPasswordField {
            form: server_form
            width: server_form.width
        }
    }

    Loader {
        active: server_form.page.login_error !== ""
        visible: active
        width: server_form.width
        sourceComponent: ServerFormErrorText {
            width: server_form.width
            text: server_form.page.login_error
        }
    }

    PrimaryButton {
        objectName: "login_button"
        width: server_form.width
        height: 42
        text: server_form.login_button_text
        ready: !server_form.connecting
        onActivated: server_form.submit()
    }

    CentredActionButton {
        objectName: "mode_button"
        width: server_form.width
        height: 28
        text: server_form.mode_button_text
        onClicked: {
            if (server_form.connecting)
                server_form.page.log_out()
            else
                server_form.page.signing_up = !server_form.page.signing_up
        }
    }
}
