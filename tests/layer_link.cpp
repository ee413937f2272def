// SPDX-License-Identifier: GPL-3.0-or-later
// Linked with the whole of one of the engine's libraries and only the ones
// below it: a call from that library into a library above it is a link error.
int main()
{
    return 0;
}
