#pragma once

class QFileDialog;

// Qt's own file dialog opens at a size that cuts the size, type and date columns of its file
// list. Makes Dialog, when it is shown, wide enough for its list to show every column whole
// beside the places panel (the columns as wide as their usual texts), and higher than the few
// rows it opens with; never smaller than it was, nor beyond the screen it opens on.
void GiveFileDialogRoom(QFileDialog *Dialog);
