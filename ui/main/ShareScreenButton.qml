import QtQuick
import Tarvi

// The monitor button of the voice bar's row, there while the user shares nothing: it opens
// the share dialog.
BarButton {
    objectName: "share_screen_button"
    icon: "M3 5 h18 v11 h-18 z M8 20 h8 M12 16 v4"
    label: "Share your screen"
}
