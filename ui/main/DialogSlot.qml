import QtQuick
import Tarvi

// Holds one dialog of the window while `wanted` is true: the dialog is made afresh from its
// file each time (so its inner state starts anew) with the core's window object as `core`,
// and dropped when `wanted` turns false. Until its file is part of the program the slot stays
// empty.
Item {
    id: slot

    property url source
    property bool wanted: false
    property QtObject core: null
    property Item item: null

    function update() {
        if (wanted && !item) {
            const component = Qt.createComponent(source)
            if (component.status === Component.Ready)
                item = component.createObject(slot, {core: core})
            else if (component.status === Component.Error && !component.errorString().includes("No such file"))
                console.error(component.errorString())
        } else if (!wanted && item) {
            item.destroy()
            item = null
        }
    }

    onWantedChanged: update()
    Component.onCompleted: update()
}
