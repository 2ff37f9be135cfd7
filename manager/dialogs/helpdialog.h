#pragma once
// Shows the help page "../readme.html", read once when the dialog is created.
#include <QDialog>

class HelpDialog : public QDialog
{
    Q_OBJECT

public:
    explicit HelpDialog(QWidget* parent);
};
