import QtQuick
import Tarvi

// Holds one dialog of the window while `wanted` is true: the dialog is made afresh from its
// file each time (so its inner state starts anew) with the core's window object as `core`,
// and dropped when `wanted` turns false. Until its file is part of the program the slot stays
// empty. A slot that `gives_focus_back` returns the keyboard focus, when its dialog goes, to
// the item that had it before the dialog came, or says `focus_lost` when that one is gone.
Item {
    id: slot

    property url source
    property bool wanted: false
    property QtObject core: null
    property Item item: null
    property bool gives_focus_back: false
    // Cleared by itself when that item is destroyed.
    property Item focus_before: null

    signal focus_lost

    function update() {
        if (wanted && !item) {
            const component = Qt.createComponent(source)
            if (component.status === Component.Ready) {
                focus_before = Window.window ? Window.window.activeFocusItem : null
                item = component.createObject(slot, {core: core})
            } else if (component.status === Component.Error && !component.errorString().includes("No such file")) {
                console.error(component.errorString())
            }
        } else if (!wanted && item) {
            item.destroy()
            item = null
            if (!gives_focus_back)
                return
            const back = focus_before
            focus_before = null
            if (back && back.visible && back.enabled)
                back.forceActiveFocus(Qt.OtherFocusReason)
            else
                focus_lost()
        }
    }

    onWantedChanged: update()
    Component.onCompleted: update()
}
