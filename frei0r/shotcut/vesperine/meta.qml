import QtQuick 2.0
import org.shotcut.qml 1.0

// The Vesperine keyer in Shotcut's filter list; Shotcut searches the name and the keywords, and
// knows the filter again in a project by its objectName, saved as shotcut:filter.
Metadata {
    type: Metadata.Filter
    name: qsTr('Colour Key (Vesperine)')
    keywords: qsTr('color colour key keyer green blue screen chroma transparent matte vesperine')
    mlt_service: 'frei0r.vesperine'
    objectName: 'vesperine'
    qml: 'ui.qml'
}
