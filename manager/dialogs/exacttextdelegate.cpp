/*
 * Makes the mapper's QTextEdit widgets read and write the document's raw text, so non-breaking
 * spaces survive a round trip. Any other editor is passed on to QItemDelegate.
 */
#include "manager/dialogs/exacttextdelegate.h"

#include <QTextDocument>
#include <QTextEdit>

QString ExactPlainText(const QTextEdit* edit)
{
    // toRawText keeps every character but marks breaks with Unicode separators. Turning both kinds
    // into line feeds gives back the text as it was set: "a\nb" reads back as "a\nb".
    QString text = edit->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

void ExactTextDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* edit = qobject_cast<QTextEdit*>(editor)) {
        edit->setPlainText(index.data(Qt::EditRole).toString());
        return;
    }
    QItemDelegate::setEditorData(editor, index);
}

void ExactTextDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                     const QModelIndex& index) const
{
    if (auto* edit = qobject_cast<QTextEdit*>(editor)) {
        model->setData(index, ExactPlainText(edit), Qt::EditRole);
        return;
    }
    QItemDelegate::setModelData(editor, model, index);
}
