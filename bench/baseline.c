/* The floor for linkcheck's start-up: a program that loads exactly the
 * libraries linkcheck needs (libOpenCL.so.1 and libc.so.6; bench/startup links
 * it with --no-as-needed so that the unused libOpenCL.so.1 stays) and does
 * nothing else. Whatever linkcheck costs beyond this is its own. */
int main(void) { return 0; }
