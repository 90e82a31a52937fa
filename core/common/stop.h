// Whether the loop under way is to stop: the question the link and transfer loops ask between
// packets, answered by whoever runs them.
#pragma once

// True when the loop is to stop. Without a rule of its own the answer is the key test: a key
// press stops, and the key stays for the menu to discard. With a rule (a scripted run's
// timeout, idle time, file count or signal), the rule is asked first and the key test after.
bool should_stop();

// Makes rule the first answer to should_stop; null leaves the key test alone.
void set_stop_rule(bool (*rule)());
