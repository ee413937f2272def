#include "headlesshost.h"

#include <signal.h>

volatile std::sig_atomic_t HeadlessHost::s_interrupted = 0;

void HeadlessHost::showErrorMessage(const QString &text)
{
    errors << text;
    if (onError)
        onError(text);
}

void HeadlessHost::stopOnInterrupt()
{
    struct sigaction action = {};
    action.sa_handler = [](int) { s_interrupted = 1; };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}
