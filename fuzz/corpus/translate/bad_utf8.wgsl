@compute @workgroup_size(1) fn mÃ() { let ÿ = 1; }
