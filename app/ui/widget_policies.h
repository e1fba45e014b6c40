// Behaviour every widget of the program follows, installed once on the application (the theme
// does it):
// - a label shows its text as it is: user texts (company names, customers, items) may hold
//   "<b>" or "&" and are never read as markup (Qt's own file and print dialogs are left as they
//   are);
// - a drop-down or number box changes with the mouse wheel only while it has the keyboard
//   focus: turning the wheel over one that has not scrolls the page beneath it instead;
// - a drop-down shows the icon set's arrow, and its list stays within the window, its long
//   entries cut with an ellipsis.
// Buttons read a single "&" as a keyboard mnemonic: a user text on a button goes through
// buttonText.
#pragma once

#include <QString>

class QApplication;

namespace quorvane::ui {

void installWidgetPolicies(QApplication& app);

// The text as a button shows it: every "&" doubled.
QString buttonText(QString text);

}  // namespace quorvane::ui
