import QtQuick 2.0
import org.shotcut.qml 1.0

// The Vesperine keyer in Shotcut's filter list; Shotcut searches the name and the keywords.
Metadata {
    type: Metadata.Filter
    name: qsTr('Colour Key (Vesperine)')
    keywords: qsTr('color colour key keyer green blue screen chroma transparent matte vesperine')
    mlt_service: 'frei0r.vesperine'
    qml: 'ui.qml'
}
