#pragma once

// The write system calls that the calling thread has made so far (its /proc "syscw" count).
unsigned long long WriteCallsOfThisThread();
