#pragma once

#include <QString>

#include <memory>

class QObject;
class TDmRule;
class TDmSFTP;
class TdmFTP;
class TfrmVisualFTP;
class TfrmVisualSFTP;

// Copying a rule's FTP or SFTP module into a browser window's own client:
// the browser never uses the rule's running connections and keeps no
// pointer to the module. A setting that cannot be used is logged by the
// rule (when given) and returned; the window then refuses to connect.
bool InitFTP(TDmRule* rule, const TdmFTP& module, TfrmVisualFTP& window, QString& error);
bool InitSFTP(TDmRule* rule, const TDmSFTP& module, TfrmVisualSFTP& window, QString& error);

// Opens the module's folder in its browser window, modally; the session
// ends when the window closes. source: the rule's source module (else a
// destination's).
void OpenRemoteBrowser(const std::shared_ptr<TDmRule>& rule, QObject* module, bool source);
