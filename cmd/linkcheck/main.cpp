// linkcheck does no work of its own: that it was built shows that every unit
// below links into one executable, and that it starts shows that the system
// loader accepted the executable's needs and every unit finished its start-up
// work. Arguments are ignored.
int main() { return 0; }
