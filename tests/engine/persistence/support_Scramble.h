#pragma once

class QObject;

// Gives every writable published property a value other than its default,
// the same value for the same name and default whatever the order of the
// properties (sub-objects are varied the same way, one level deeper).
void Scramble(QObject* obj, int depth = 0);
