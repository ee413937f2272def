#include "form1.h"

Form1::Form1(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Tovix"));
    setFixedSize(249, 335);
}
