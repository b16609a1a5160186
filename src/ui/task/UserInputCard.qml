import QtQuick
import Corvel.Ui

// The card on which the user answers one of the agent's prompts: each
// question with its answer control and a note field, then Answer,
// Clarify… and Cancel prompt (or why the prompt cannot be answered). While
// the model sends a reply every control is disabled. The card shows no
// error itself: the board that hosts it shows the model's userInputError.
//
//   UserInputCard { card: boardModel.cardFor(prompt) }
Item {
    id: root

    required property UserInputCardModel card
    // The chat that shows the card places the keyboard its header takes as
    // it comes (RidirAravChat.takeArrivingFocus); without one the header
    // takes it where it is.
    property Item chatView: null

    objectName: root.card.identifier
    implicitWidth: column.implicitWidth + 16
    implicitHeight: column.implicitHeight + 16
    Accessible.role: Accessible.Grouping
    Accessible.name: root.card.identifier

    CorvelCard { anchors.fill: parent; cornerRadius: 12 }

    Column {
        id: column

        x: 8
        y: 8
        width: root.width - 16
        spacing: 8
        enabled: !root.card.busy

        Row {
            id: header

            objectName: "userInputHeader"
            spacing: 6
            Accessible.role: Accessible.Heading
            Accessible.name: root.card.headerAccessibleName
            // A new prompt draws the focus to its header, but not out of a
            // field the user is typing into: the next keys would be lost. An
            // input method's first words are in the field before its text
            // holds any of them.
            Component.onCompleted: {
                const typing = root.Window.activeFocusItem
                if (typing && typing.hasOwnProperty("cursorPosition") && !typing.readOnly
                        && (typing.text.length > 0 || typing.preeditText.length > 0))
                    return
                if (root.chatView)
                    root.chatView.takeArrivingFocus(header)
                else
                    forceActiveFocus()
            }
            // The header holds the focus without being a stop of its own, and
            // Qt Quick moves on with Tab only from a stop: the keys go on
            // from here to the card's first control, or back before the card.
            Keys.onTabPressed: (event) => header.moveFocus(event, true)
            Keys.onBacktabPressed: (event) => header.moveFocus(event, false)
            function moveFocus(event: KeyEvent, forward: bool): void {
                const next = header.nextItemInFocusChain(forward)
                if (!next || next === header)
                    return
                next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                event.accepted = true
            }
            VudavIconView { id: headerIcon; icon: "questionmark.circle"; size: 15; color: VudavTheme.accentText }
            Column {
                width: column.width - headerIcon.width - 6
                spacing: 2
                Text { textFormat: Text.PlainText; text: "Input needed"; font: VudavTheme.labelFont; color: VudavTheme.text }
                Text {
                    objectName: "userInputSubtitle"
                    width: parent.width
                    text: root.card.subtitle
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.secondaryText
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                }
            }
        }

        Repeater {
            model: root.card.questionList
            delegate: Column {
                id: question

                required property var modelData
                readonly property string qid: question.modelData.id

                objectName: "userInputQuestion-" + question.qid
                width: column.width
                spacing: 4

                // The agent's texts wrap at the card's width: unbounded, a
                // long one would run on past the card's edge, out of sight.
                Text {
                    visible: question.modelData.header.length > 0
                    width: question.width
                    text: question.modelData.header
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: VudavTheme.captionFont
                    color: VudavTheme.secondaryText
                }
                Text {
                    width: question.width
                    text: question.modelData.question
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: VudavTheme.bodyFont
                    color: VudavTheme.text
                }
                UserInputTextField {
                    objectName: "userInputAnswer-" + question.qid
                    visible: question.modelData.control === "text"
                    width: question.width
                    placeholder: "Type an answer"
                    text: question.modelData.freeText
                    onEdited: (value) => root.card.setFreeText(question.qid, value)
                }
                Text {
                    visible: question.modelData.control === "multiple"
                    text: question.modelData.pickHint
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.secondaryText
                }
                Column {
                    objectName: "userInputChoices-" + question.qid
                    width: question.width
                    visible: question.modelData.control === "single" || question.modelData.control === "multiple"
                    spacing: 2
                    Accessible.role: Accessible.Grouping
                    Accessible.name: question.modelData.control === "single" ? "Pick one" : question.modelData.question
                    // Keyed by label: choosing rewrites every option's row,
                    // and the choice the keyboard is on must stay.
                    VudavKeyedRows {
                        id: optionRows
                        keyField: "label"
                        rows: question.modelData.options
                    }
                    // A click chooses without taking the focus from the
                    // field a person is typing in; Tab reaches every choice.
                    Repeater {
                        model: question.modelData.control === "single" ? optionRows : null
                        delegate: VudavRadioButton {
                            id: choice
                            required property var modelData
                            required property int index
                            objectName: "userInputOption-" + question.qid + "-" + choice.index
                            // A short label keeps its own width, so a press beside it picks nothing.
                            width: Math.min(implicitWidth, question.width)
                            focusPolicy: Qt.TabFocus
                            text: choice.modelData.label
                            checked: choice.modelData.chosen
                            onToggled: {
                                root.card.choose(question.qid, choice.modelData.label)
                                choice.checked = Qt.binding(() => choice.modelData.chosen)
                            }
                        }
                    }
                    Repeater {
                        model: question.modelData.control === "multiple" ? optionRows : null
                        delegate: VudavCheckBox {
                            id: tick
                            required property var modelData
                            required property int index
                            objectName: "userInputOption-" + question.qid + "-" + tick.index
                            // A short label keeps its own width, so a press beside it picks nothing.
                            width: Math.min(implicitWidth, question.width)
                            focusPolicy: Qt.TabFocus
                            text: tick.modelData.label
                            checked: tick.modelData.chosen
                            onToggled: {
                                root.card.setTicked(question.qid, tick.modelData.label, tick.checked)
                                tick.checked = Qt.binding(() => tick.modelData.chosen)
                            }
                        }
                    }
                    Repeater {
                        model: question.modelData.options
                        delegate: Column {
                            required property var modelData
                            width: question.width
                            spacing: 2
                            Text {
                                visible: modelData.note.length > 0
                                width: parent.width
                                text: modelData.note
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: VudavTheme.captionFont
                                color: VudavTheme.secondaryText
                            }
                            Text {
                                visible: modelData.preview.length > 0
                                width: parent.width
                                text: modelData.preview
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                maximumLineCount: 4
                                font: VudavTheme.monoFont
                                color: VudavTheme.secondaryText
                            }
                        }
                    }
                }
                UserInputTextField {
                    objectName: "userInputNote-" + question.qid
                    width: question.width
                    placeholder: "Add a note (optional)"
                    text: question.modelData.note
                    font: VudavTheme.captionFont
                    onEdited: (value) => root.card.setNote(question.qid, value)
                }
            }
        }

        Text {
            objectName: "userInputUnanswerable"
            visible: !root.card.answerable
            text: root.card.unanswerableReason
            textFormat: Text.PlainText
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
        }

        Row {
            visible: root.card.answerable && !root.card.clarifying
            spacing: 8
            VudavButton {
                objectName: "userInputAnswerButton"
                kind: "primary"
                text: "Answer"
                onClicked: root.card.sendAnswer()
            }
            VudavButton {
                id: clarifyButton

                objectName: "userInputClarifyButton"
                text: "Clarify\u2026"
                // The button hides as it acts: the keyboard goes on to the
                // field that took its place, or the words typed next would
                // land in the message field and steer the turn.
                onClicked: {
                    root.card.clarifying = true
                    clarificationField.forceActiveFocus(Qt.TabFocusReason)
                }
            }
            VudavButton {
                objectName: "userInputCancelButton"
                kind: "dangerGhost"
                text: "Cancel prompt"
                onClicked: root.card.sendCancel()
            }
        }

        Column {
            visible: root.card.answerable && root.card.clarifying
            width: column.width
            spacing: 6
            Text {
                text: "Explain instead \u2014 the model re-decides."
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
            }
            UserInputTextField {
                id: clarificationField

                objectName: "userInputClarification"
                width: column.width
                placeholder: "Type a clarification"
                text: root.card.clarification
                onEdited: (value) => root.card.clarification = value
            }
            Row {
                spacing: 8
                VudavButton {
                    objectName: "userInputSendClarificationButton"
                    kind: "primary"
                    text: "Send clarification"
                    onClicked: root.card.sendClarify()
                }
                VudavButton {
                    objectName: "userInputBackButton"
                    text: "Back"
                    onClicked: {
                        root.card.clarifying = false
                        clarifyButton.forceActiveFocus(Qt.TabFocusReason)
                    }
                }
            }
        }
    }
}
