
// The AI does not think while the enemy is driven from elsewhere (0x550) or
// its clock is (nearly) stopped; left alone, the same enemy notices and chases.
TEST_F(Play, TheAiThinksOnlyWhenFreeAndRunning) {
  struct Case {
    const char* name;
    std::uint8_t remote;
    float dilation;
    bool thinks;
  };
  const Case cases[] = {{"remote-controlled", 1, 1.0f, false}, {"dilation 0.005", 0, 0.005f, false}, {"free", 0, 1.0f, true}};
  UObject* enemy = Read<UObject*>(game::Spawners()[0], 0x2D8);
  FVector home = ActorLocation(enemy);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetActorLocation(enemy, home);
    FieldAt<std::int32_t>(enemy, 0x57C) = 0;  // idle
    FieldAt<std::uint8_t>(enemy, 0x550) = c.remote;
    FieldAt<float>(enemy, 0x98) = c.dilation;
    TeleportNear(enemy, 700);
    Frames(1.5);
    EXPECT_EQ(Read<std::int32_t>(enemy, 0x57C) != 0, c.thinks);
    EXPECT_EQ(Flat(ActorLocation(enemy), home) > 50, c.thinks);
  }
}

// An enemy's swing lands on the player standing in reach.
TEST_F(Play, EnemiesHitThePlayer) {
  UObject* enemy = Read<UObject*>(game::Spawners()[0], 0x2D8);
  TeleportNear(enemy, 120);
  g_seen.clear();
  for (int i = 0; i < 100 && Read<float>(Player(), 0x870) == 150.0f; ++i) Frames(0.05);
  EXPECT_LT(Read<float>(Player(), 0x870), 150.0f);
  EXPECT_GE(Count(L"/Script/Brackenhold.FS_EnemyCharacterBase:BP_StartAttackState", enemy), 1);
  EXPECT_GE(Count(L"/Game/Player/FS_PlayerChar.FS_PlayerChar_C:TryApplyDamage", Player()), 1);
}
