#pragma once

#include <QString>

#include <functional>

// A page made from a template whose tags, written "<#" name ">", are replaced
// by what the tag handler returns. Names match in any case (the handler gets
// them as written); words after the name up to ">" are the tag's parameters.
// A tag the handler leaves empty disappears; "<#" without a closing ">" or
// without a name stays as text.
class TPageProducer {
public:
    using THTMLTagEvent = std::function<void(const QString& tagString, const QString& tagParams,
                                             QString& replaceText)>;

    QString HTMLDoc;
    THTMLTagEvent OnHTMLTag;

    QString Content() const;
};
