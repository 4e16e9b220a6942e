import QtQuick
import Tarvi

// The monitor on its stand that a tile shows until its small picture arrives.
LineIcon {
    objectName: "source_icon"
    width: 26
    height: 26
    icon: "M3 5 h18 v11 h-18 z M8 20 h8 M12 16 v4"
    // #2a2d39 with its HSV value times 1.4.
    color: Qt.hsva(Look.line.hsvHue, Look.line.hsvSaturation,
                   Math.min(1, Look.line.hsvValue * 1.4), 1)
}
