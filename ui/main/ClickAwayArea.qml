import QtQuick
import Tarvi

// A transparent area over the whole page under the sound settings card: a click on it only
// closes the card; nothing under it sees that click.
MouseArea {
    objectName: "click_away"
    acceptedButtons: Qt.AllButtons
    hoverEnabled: true
    preventStealing: true
}
