#include "MainForm.h"

void TfrmMain::mniHTTPServerClick() {}
void TfrmMain::mniFTPServer1Click() {}
