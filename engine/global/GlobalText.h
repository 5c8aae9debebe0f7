#pragma once

#include <QString>

// Name helpers of the destinations and the macro expander.
QString StripExtensionIf(bool enabled, const QString& name);
QString StripPrefixIf(bool enabled, const QString& prefix, const QString& name);
// Each line of a multi-line text loses its extension; the lines are joined
// with CR LF, one after the last line too.
QString ExtractNameWithoutExt(const QString& text);

// Macro parameter cutting.
QString ExtractMacroWithParam(const QString& text);
QString StripTrailingColons(const QString& text);
QString StripLeadingColons(const QString& text);

// Default parts of the run-time-log web page, each as one comma text.
QString DefaultHttpHead();
QString DefaultHttpBodyTop(const QString& title);
QString DefaultHttpBodyBottom();
