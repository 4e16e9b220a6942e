import QtQuick
import Tarvi

// The "Voice" caption above the voice rooms of the channel list.
SectionHeading {
    objectName: "voice_section"
    text: "Voice"
    height: 28
}
