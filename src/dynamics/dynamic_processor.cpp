// placeholder until this family lands
