import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

// The panel of the keyer. The values are stored under the module's own parameter names, in
// the module's units: Similarity 0 to 1 for the 0 to 100 shown, Smoothing 0, 0.5 or 1. The
// filter is never given a 'threads' property: MLT would cut the frame into slices, and the
// shadow and the smoothing read the rows next to each slice's edge.
Item {
    id: panel

    readonly property string colorDefault: '#ffffff'
    readonly property var parameterNames: ['Color', 'Similarity', 'Smoothing', 'Mask Only', 'Drop Shadow']

    function smoothingIndex(value) {
        return value < 1 / 3 ? 0 : value < 2 / 3 ? 1 : 2;
    }

    function showValues() {
        keyColor.value = filter.get('Color');
        similarity.value = Math.round(filter.getDouble('Similarity') * 100);
        smoothing.currentIndex = smoothingIndex(filter.getDouble('Smoothing'));
        maskOnly.checked = filter.getDouble('Mask Only') >= 0.5;
        dropShadow.checked = filter.getDouble('Drop Shadow') >= 0.5;
    }

    width: 350
    height: 180
    Component.onCompleted: {
        presets.parameters = parameterNames;
        if (filter.isNew) {
            filter.set('Color', colorDefault);
            filter.set('Similarity', 0);
            filter.set('Smoothing', 0);
            filter.set('Mask Only', 0);
            filter.set('Drop Shadow', 0);
            filter.savePreset(parameterNames);
        }
        showValues();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 3

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: presets

            Layout.columnSpan: 2
            onPresetSelected: showValues()
        }

        Label {
            text: qsTr('Key colour')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ColorPicker {
            id: keyColor

            onValueChanged: {
                filter.set('Color', value);
                filter.set('disable', 0);
            }
            // The eyedropper must see the picture as it is, not as keyed.
            onPickStarted: filter.set('disable', 1)
            onPickCancelled: filter.set('disable', 0)
        }

        Shotcut.UndoButton {
            onClicked: keyColor.value = colorDefault
        }

        Label {
            text: qsTr('Similarity')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: similarity

            minimumValue: 0
            maximumValue: 100
            decimals: 0
            onValueChanged: filter.set('Similarity', value / 100)
        }

        Shotcut.UndoButton {
            onClicked: similarity.value = 0
        }

        Label {
            text: qsTr('Smoothing')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: smoothing

            implicitWidth: 120
            textRole: 'text'
            ToolTip.text: qsTr('Softens the edge of the key: one pass over the edge for Low, two for High')
            ToolTip.visible: hovered
            onActivated: filter.set('Smoothing', model.get(currentIndex).value)

            model: ListModel {
                ListElement {
                    text: qsTr('None')
                    value: 0
                }

                ListElement {
                    text: qsTr('Low')
                    value: 0.5
                }

                ListElement {
                    text: qsTr('High')
                    value: 1
                }
            }
        }

        Shotcut.UndoButton {
            onClicked: {
                smoothing.currentIndex = 0;
                filter.set('Smoothing', 0);
            }
        }

        Label {
        }

        CheckBox {
            id: maskOnly

            text: qsTr('Mask only')
            ToolTip.text: qsTr('Shows the matte as grey instead of the picture')
            ToolTip.visible: hovered
            onToggled: filter.set('Mask Only', checked ? 1 : 0)
        }

        Shotcut.UndoButton {
            onClicked: {
                maskOnly.checked = false;
                filter.set('Mask Only', 0);
            }
        }

        Label {
        }

        CheckBox {
            id: dropShadow

            text: qsTr('Drop shadow')
            ToolTip.text: qsTr('A hard black shadow at half transparency, 4 pixels right and down')
            ToolTip.visible: hovered
            onToggled: filter.set('Drop Shadow', checked ? 1 : 0)
        }

        Shotcut.UndoButton {
            onClicked: {
                dropShadow.checked = false;
                filter.set('Drop Shadow', 0);
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
