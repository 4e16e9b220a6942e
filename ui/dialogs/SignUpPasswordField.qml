import QtQuick
import Tarvi

// The fourth field of the server form while the user makes an account: the sign-up password
// that whoever runs the server hands out. Return in it sends the form.
TextField {
    id: field

    property Item form: null

    objectName: "sign_up_field"
    label: "Sign-up password"
    placeholder: "From whoever runs the server"
    password: true
    enabled: !form.connecting
    text: form.core.sign_up_password
    onTextEdited: form.core.sign_up_password = text
    onAccepted: form.submit()
}
