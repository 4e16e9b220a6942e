import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window

    title: "tarvi"
    width: 1100
    height: 720
    visible: false
}
