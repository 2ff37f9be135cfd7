#pragma once
// Moves text between a model and the form's text edits exactly as written.
// QTextEdit::toPlainText turns non-breaking spaces into blanks, so a text holding one would
// never read back as it was shown.
#include <QItemDelegate>
#include <QString>

class QTextEdit;

// The text of the edit with every character kept, paragraph breaks as line feeds.
QString ExactPlainText(const QTextEdit* edit);

// A mapper's delegate: text edits take and give their exact plain text; every other widget
// is handled as by QItemDelegate.
class ExactTextDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    using QItemDelegate::QItemDelegate;

    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
};
