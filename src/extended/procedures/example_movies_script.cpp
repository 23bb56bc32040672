// The example data set's script. Every title, name, year, tagline, role and review in it is made up.
#include "extended/procedures/example_data.h"

namespace pelmanor {

namespace {

// clang-format off
constexpr std::string_view kScript = R"cypher(
CREATE (m1:Movie {title: 'The Quiet Archive', released: 1986, tagline: 'Every map hides a shore.'})
CREATE (p1:Person {name: 'Eamon Ashvale', born: 1932})
CREATE (p2:Person {name: 'Ingrid Ithmere'})
CREATE (p3:Person {name: 'Bram Tamcott', born: 1932})
CREATE (p4:Person {name: 'Averil Pemridge', born: 1943})
CREATE (p5:Person {name: 'Ottilie Corcombe', born: 1933})
CREATE (p6:Person {name: 'Thaddeus Norstead', born: 1964})
CREATE
  (p1)-[:DIRECTED]->(m1),
  (p2)-[:ACTED_IN {roles: ['Madame Vorfell']}]->(m1),
  (p3)-[:ACTED_IN {roles: ['Leocadia Ashrick', 'The Widow']}]->(m1),
  (p4)-[:ACTED_IN {roles: ['Sister Pemthorne']}]->(m1),
  (p5)-[:ACTED_IN {roles: ['Harbour Pilot']}]->(m1),
  (p6)-[:ACTED_IN {roles: ['Night Porter']}]->(m1)
CREATE (m2:Movie {title: 'Foundries of Hollin Ford', released: 2006, tagline: 'One signal can end a war, whatever it costs.'})
CREATE (p7:Person {name: 'Mabon Wynstead', born: 1985})
CREATE (p8:Person {name: 'Osric Nordane', born: 1994})
CREATE (p9:Person {name: 'Tiberio Norholm', born: 1967})
CREATE
  (p7)-[:DIRECTED]->(m2),
  (p1)-[:ACTED_IN {roles: ['Ambrin Belholm']}]->(m2),
  (p8)-[:ACTED_IN {roles: ['Leocadia Crannshaw']}]->(m2),
  (p9)-[:ACTED_IN {roles: ['Inspector Ashmere', 'Doctor Bellace']}]->(m2)
CREATE (m3:Movie {title: 'The Lantern Aviary', released: 1978, tagline: 'Some doors only open once.'})
CREATE (p10:Person {name: 'Waldo Marworth', born: 1967})
CREATE (p11:Person {name: 'Niamh Lorthorne', born: 1946})
CREATE (p12:Person {name: 'Bram Wynnott', born: 1951})
CREATE (p13:Person {name: 'Florian Ormcott', born: 1929})
CREATE
  (p10)-[:DIRECTED]->(m3),
  (p11)-[:ACTED_IN {roles: ['The Stranger']}]->(m3),
  (p12)-[:ACTED_IN {roles: ['Quenby Tamdane']}]->(m3),
  (p2)-[:ACTED_IN {roles: ['Harbour Pilot']}]->(m3),
  (p13)-[:ACTED_IN {roles: ['Professor Tamholm']}]->(m3)
CREATE (m4:Movie {title: 'Eleven Restless Nights', released: 1997, tagline: 'Some doors only open once, and she knows it.'})
CREATE (p14:Person {name: 'Jonquil Norstead', born: 1971})
CREATE (p15:Person {name: 'Nerys Tamlace', born: 1948})
CREATE
  (p14)-[:DIRECTED]->(m4),
  (p8)-[:ACTED_IN {roles: ['The Twin']}]->(m4),
  (p2)-[:ACTED_IN {roles: ['The Stranger', 'Ansel Dessthorne']}]->(m4),
  (p1)-[:ACTED_IN {roles: ['Station Master']}]->(m4),
  (p15)-[:ACTED_IN {roles: ['The Cartographer']}]->(m4),
  (p14)-[:WROTE]->(m4)
CREATE (m5:Movie {title: 'Lighthouses of Marrow Point', released: 1972, tagline: 'Every map hides a shore...'})
CREATE (p16:Person {name: 'Lorcan Pemcombe', born: 1942})
CREATE (p17:Person {name: 'Osric Yarlowe', born: 1960})
CREATE (p18:Person {name: 'Dorcas Wynholm', born: 1951})
CREATE (p19:Person {name: 'Delphine Garlace', born: 1932})
CREATE
  (p9)-[:DIRECTED]->(m5),
  (p16)-[:DIRECTED]->(m5),
  (p1)-[:ACTED_IN {roles: ['Florian Duncombe']}]->(m5),
  (p4)-[:ACTED_IN {roles: ['Lighthouse Keeper']}]->(m5),
  (p17)-[:ACTED_IN {roles: ['Old Dessthorne']}]->(m5),
  (p9)-[:ACTED_IN {roles: ['Captain Garvale', 'Ingrid Dunford']}]->(m5),
  (p18)-[:ACTED_IN {roles: ['The Twin', 'Lighthouse Keeper']}]->(m5),
  (p19)-[:ACTED_IN {roles: ['Kaspar Corvale']}]->(m5),
  (p3)-[:ACTED_IN {roles: ['Station Master']}]->(m5),
  (p9)-[:PRODUCED]->(m5)
CREATE (m6:Movie {title: 'Under the Sleeping Atlas', released: 1984, tagline: 'Some doors only open once, whatever it costs.'})
CREATE (p20:Person {name: 'Hesper Corshaw', born: 1958})
CREATE (p21:Person {name: 'Jory Quilridge', born: 1956})
CREATE (p22:Person {name: 'Delphine Corridge', born: 1929})
CREATE
  (p20)-[:DIRECTED]->(m6),
  (p4)-[:ACTED_IN {roles: ['Lighthouse Keeper']}]->(m6),
  (p15)-[:ACTED_IN {roles: ['Harbour Pilot']}]->(m6),
  (p18)-[:ACTED_IN {roles: ['Emrys Wyngate']}]->(m6),
  (p21)-[:ACTED_IN {roles: ['Nerys Ashthorne']}]->(m6),
  (p3)-[:ACTED_IN {roles: ['Old Braethorne']}]->(m6),
  (p22)-[:ACTED_IN {roles: ['Rhosyn Marlace']}]->(m6)
CREATE (m7:Movie {title: 'Under the Paper Quarry', released: 1991, tagline: 'Home is the hardest journey.'})
CREATE (p23:Person {name: 'Delphine Kelrick', born: 1930})
CREATE (p24:Person {name: 'Yannick Northorne', born: 1961})
CREATE (p25:Person {name: 'Tiberio Ormmere', born: 1944})
CREATE
  (p1)-[:DIRECTED]->(m7),
  (p23)-[:DIRECTED]->(m7),
  (p24)-[:ACTED_IN {roles: ['Sister Ormrick']}]->(m7),
  (p18)-[:ACTED_IN {roles: ['Captain Elcott']}]->(m7),
  (p25)-[:ACTED_IN {roles: ['Madame Pemworth']}]->(m7),
  (p17)-[:ACTED_IN {roles: ['Radio Operator', 'Sergeant Ormnott']}]->(m7),
  (p4)-[:ACTED_IN {roles: ['Mrs. Garwick']}]->(m7),
  (p18)-[:PRODUCED]->(m7)
CREATE (m8:Movie {title: 'Last Signal to the Amberline', released: 1982, tagline: 'The tide keeps its own accounts, whatever it costs.'})
CREATE (p26:Person {name: 'Fintan Dunnott', born: 1948})
CREATE (p27:Person {name: 'Ambrin Ithstead', born: 1959})
CREATE (p28:Person {name: 'Ferris Kellowe', born: 1937})
CREATE (p29:Person {name: 'Odile Wynworth', born: 1954})
CREATE
  (p26)-[:DIRECTED]->(m8),
  (p9)-[:ACTED_IN {roles: ['Young Roscombe']}]->(m8),
  (p27)-[:ACTED_IN {roles: ['The Clerk']}]->(m8),
  (p28)-[:ACTED_IN {roles: ['Delphine Yarcombe']}]->(m8),
  (p29)-[:PRODUCED]->(m8),
  (p5)-[:WROTE]->(m8)
CREATE (m9:Movie {title: 'Under the Quiet Harbour', released: 1995, tagline: 'Trust the quiet ones, even here.'})
CREATE (p30:Person {name: 'Mireille Garrick', born: 1960})
CREATE (p31:Person {name: 'Sabeth Cornott', born: 1952})
CREATE (p32:Person {name: 'Eamon Lorbrook', born: 1943})
CREATE (p33:Person {name: 'Imre Wynlace', born: 1945})
CREATE (p34:Person {name: 'Anselm Tambrook', born: 1971})
CREATE
  (p30)-[:DIRECTED]->(m9),
  (p31)-[:ACTED_IN {roles: ['Professor Wyncott']}]->(m9),
  (p18)-[:ACTED_IN {roles: ['Casimir Dunstead']}]->(m9),
  (p1)-[:ACTED_IN {roles: ['The Widow']}]->(m9),
  (p32)-[:ACTED_IN {roles: ['Dagny Braelace']}]->(m9),
  (p17)-[:ACTED_IN {roles: ['The Stranger']}]->(m9),
  (p33)-[:ACTED_IN {roles: ['Hesper Ashshaw']}]->(m9),
  (p11)-[:ACTED_IN {roles: ['Young Rosridge']}]->(m9),
  (p34)-[:PRODUCED]->(m9)
CREATE (m10:Movie {title: 'Foundries of the Amberline', released: 2010, tagline: 'Light travels farther than rumours, even here.'})
CREATE (p35:Person {name: 'Sabeth Braecott', born: 1931})
CREATE (p36:Person {name: 'Dorcas Ithmere', born: 1959})
CREATE (p37:Person {name: 'Jessamy Corridge', born: 1933})
CREATE (p38:Person {name: 'Xanthe Selwick', born: 1983})
CREATE
  (p35)-[:DIRECTED]->(m10),
  (p36)-[:ACTED_IN {roles: ['The Ferryman']}]->(m10),
  (p37)-[:ACTED_IN {roles: ['Solveig Kelshaw', 'Captain Norholm']}]->(m10),
  (p38)-[:ACTED_IN {roles: ['Benedek Garbrook', 'The Cartographer']}]->(m10),
  (p22)-[:ACTED_IN {roles: ['The Ferryman']}]->(m10)
CREATE (m11:Movie {title: 'Ferries of Vantry Falls', released: 2003, tagline: 'Some songs are meant for strangers, until tonight.'})
CREATE (p39:Person {name: 'Una Ashridge', born: 1961})
CREATE (p40:Person {name: 'Vesna Elworth', born: 1991})
CREATE
  (p39)-[:DIRECTED]->(m11),
  (p40)-[:ACTED_IN {roles: ['Inspector Vorshaw', 'Hollis Braenott']}]->(m11),
  (p32)-[:ACTED_IN {roles: ['Tobiah Garcombe']}]->(m11),
  (p18)-[:ACTED_IN {roles: ['Marisol Pemfell']}]->(m11),
  (p13)-[:ACTED_IN {roles: ['Vesna Yarfell']}]->(m11)
CREATE (m12:Movie {title: 'Last Cartographer to the Brass Coast', released: 1980, tagline: 'One signal can end a war, until tonight.'})
CREATE (p41:Person {name: 'Pell Kelnott', born: 1965})
CREATE (p42:Person {name: 'Ingrid Cranncombe', born: 1960})
CREATE (p43:Person {name: 'Odile Ithford', born: 1943})
CREATE (p44:Person {name: 'Odile Keldane', born: 1948})
CREATE
  (p39)-[:DIRECTED]->(m12),
  (p21)-[:ACTED_IN {roles: ['The Stranger']}]->(m12),
  (p41)-[:ACTED_IN {roles: ['Zoltan Corford']}]->(m12),
  (p42)-[:ACTED_IN {roles: ['Harbour Pilot']}]->(m12),
  (p6)-[:ACTED_IN {roles: ['Lazlo Selwick']}]->(m12),
  (p43)-[:ACTED_IN {roles: ['Bandleader']}]->(m12),
  (p3)-[:PRODUCED]->(m12),
  (p44)-[:WROTE]->(m12)
CREATE (m13:Movie {title: 'A Velvet Summer in Tarrow Street', released: 1974, tagline: 'Some songs are meant for strangers, until tonight.'})
CREATE (p45:Person {name: 'Halvard Quilstead', born: 1936})
CREATE (p46:Person {name: 'Rosalind Elford', born: 1962})
CREATE
  (p23)-[:DIRECTED]->(m13),
  (p45)-[:ACTED_IN {roles: ['Lazlo Selgate']}]->(m13),
  (p19)-[:ACTED_IN {roles: ['Tobiah Elrick']}]->(m13),
  (p46)-[:ACTED_IN {roles: ['Radio Operator']}]->(m13)
CREATE (m14:Movie {title: 'Under the Paper Aviary', released: 1994, tagline: 'Love arrives on the late ferry...'})
CREATE (p47:Person {name: 'Kestrel Crannholm', born: 1952})
CREATE (p48:Person {name: 'Maelis Keldane', born: 1936})
CREATE (p49:Person {name: 'Jessamy Quilvale', born: 1971})
CREATE (p50:Person {name: 'Lorcan Quilcott', born: 1950})
CREATE (p51:Person {name: 'Emrys Marford', born: 1940})
CREATE
  (p47)-[:DIRECTED]->(m14),
  (p20)-[:DIRECTED]->(m14),
  (p18)-[:ACTED_IN {roles: ['Solveig Cormere']}]->(m14),
  (p48)-[:ACTED_IN {roles: ['Sergeant Halrick']}]->(m14),
  (p49)-[:ACTED_IN {roles: ['The Ferryman']}]->(m14),
  (p9)-[:ACTED_IN {roles: ['Night Porter', 'Petronel Selworth']}]->(m14),
  (p8)-[:ACTED_IN {roles: ['Eamon Pemcott']}]->(m14),
  (p50)-[:ACTED_IN {roles: ['Yolande Ithridge']}]->(m14),
  (p4)-[:PRODUCED]->(m14),
  (p51)-[:WROTE]->(m14)
CREATE (m15:Movie {title: 'Under the Crooked Ferry', released: 1991, tagline: 'Some doors only open once, and she knows it.'})
CREATE (p52:Person {name: 'Oriel Dunrick', born: 1951})
CREATE
  (p35)-[:DIRECTED]->(m15),
  (p30)-[:DIRECTED]->(m15),
  (p27)-[:ACTED_IN {roles: ['Sister Ithwick']}]->(m15),
  (p2)-[:ACTED_IN {roles: ['Sister Braeholm']}]->(m15),
  (p52)-[:ACTED_IN {roles: ['Father Vorlowe']}]->(m15),
  (p12)-[:ACTED_IN {roles: ['Harbour Pilot']}]->(m15)
CREATE (m16:Movie {title: 'A Lantern Summer in Quell Island', released: 1987, tagline: 'Light travels farther than rumours, until tonight.'})
CREATE (p53:Person {name: 'Dagny Garrick', born: 1963})
CREATE (p54:Person {name: 'Odile Selridge', born: 1977})
CREATE (p55:Person {name: 'Pell Norlowe', born: 1953})
CREATE (p56:Person {name: 'Ottilie Cranndane', born: 1966})
CREATE
  (p53)-[:DIRECTED]->(m16),
  (p54)-[:ACTED_IN {roles: ['Sister Braefell']}]->(m16),
  (p12)-[:ACTED_IN {roles: ['Captain Vorridge']}]->(m16),
  (p17)-[:ACTED_IN {roles: ['Sister Lordane']}]->(m16),
  (p55)-[:ACTED_IN {roles: ['Imre Lorwick']}]->(m16),
  (p9)-[:PRODUCED]->(m16),
  (p56)-[:WROTE]->(m16)
CREATE (m17:Movie {title: 'Last Meridian to Quell Island', released: 2008, tagline: 'Some songs are meant for strangers, until tonight.'})
CREATE (p57:Person {name: 'Florian Pemholm', born: 1945})
CREATE (p58:Person {name: 'Emrys Kelnott', born: 1941})
CREATE
  (p14)-[:DIRECTED]->(m17),
  (p9)-[:ACTED_IN {roles: ['The Clerk']}]->(m17),
  (p57)-[:ACTED_IN {roles: ['Bram Selcombe']}]->(m17),
  (p19)-[:ACTED_IN {roles: ['Night Porter', 'Maelis Ashholm']}]->(m17),
  (p58)-[:ACTED_IN {roles: ['Sister Ithholm']}]->(m17),
  (p8)-[:ACTED_IN {roles: ['Madame Corholm']}]->(m17),
  (p56)-[:WROTE]->(m17)
CREATE (m18:Movie {title: 'Atlases of Hollin Ford', released: 2009, tagline: 'Love arrives on the late ferry, until tonight.'})
CREATE (p59:Person {name: 'Linnea Elwick', born: 1933})
CREATE (p60:Person {name: 'Calloway Ithgate', born: 1989})
CREATE (p61:Person {name: 'Nerys Ithdane', born: 1981})
CREATE (p62:Person {name: 'Corentin Quildane', born: 1937})
CREATE
  (p30)-[:DIRECTED]->(m18),
  (p59)-[:ACTED_IN {roles: ['Hollis Roslowe']}]->(m18),
  (p60)-[:ACTED_IN {roles: ['Mrs. Lorvale']}]->(m18),
  (p61)-[:ACTED_IN {roles: ['Perpetua Elholm', 'The Clerk']}]->(m18),
  (p62)-[:ACTED_IN {roles: ['Hesper Ashmere']}]->(m18),
  (p54)-[:ACTED_IN {roles: ['Station Master']}]->(m18),
  (p37)-[:ACTED_IN {roles: ['Inspector Norlace']}]->(m18),
  (p2)-[:PRODUCED]->(m18)
CREATE (m19:Movie {title: 'A Burning Summer in Tarrow Street', released: 1996, tagline: 'A borrowed life is still a life, even here.'})
CREATE (p63:Person {name: 'Petronel Sellowe', born: 1958})
CREATE (p64:Person {name: 'Wren Roslace', born: 1948})
CREATE
  (p23)-[:DIRECTED]->(m19),
  (p54)-[:ACTED_IN {roles: ['Solveig Kelbrook']}]->(m19),
  (p63)-[:ACTED_IN {roles: ['Inspector Dunrick', 'Old Ashshaw']}]->(m19),
  (p28)-[:ACTED_IN {roles: ['Night Porter', 'Sergeant Crannlowe']}]->(m19),
  (p64)-[:WROTE]->(m19)
CREATE (m20:Movie {title: 'Under the Winter Tide', released: 2001, tagline: 'Some songs are meant for strangers...'})
CREATE (p65:Person {name: 'Rosalind Vordane', born: 1951})
CREATE (p66:Person {name: 'Lorcan Wynrick', born: 1983})
CREATE (p67:Person {name: 'Maelis Selholm', born: 1975})
CREATE (p68:Person {name: 'Marisol Vorford', born: 1959})
CREATE
  (p30)-[:DIRECTED]->(m20),
  (p36)-[:ACTED_IN {roles: ['Doctor Quilstead', 'Lighthouse Keeper']}]->(m20),
  (p65)-[:ACTED_IN {roles: ['Corentin Quilbrook']}]->(m20),
  (p66)-[:ACTED_IN {roles: ['The Widow']}]->(m20),
  (p17)-[:ACTED_IN {roles: ['Tiberio Yarfell']}]->(m20),
  (p67)-[:ACTED_IN {roles: ['Jonquil Ithlace']}]->(m20),
  (p68)-[:ACTED_IN {roles: ['Calloway Cormere']}]->(m20)
CREATE (m21:Movie {title: 'The Distant Tide', released: 1989, tagline: 'The tide keeps its own accounts.'})
CREATE (p69:Person {name: 'Niamh Kelrick', born: 1973})
CREATE (p70:Person {name: 'Zelda Crannbrook', born: 1958})
CREATE (p71:Person {name: 'Yannick Pemwick', born: 1973})
CREATE
  (p36)-[:DIRECTED]->(m21),
  (p66)-[:ACTED_IN {roles: ['Night Porter']}]->(m21),
  (p69)-[:ACTED_IN {roles: ['The Widow']}]->(m21),
  (p70)-[:ACTED_IN {roles: ['The Stranger']}]->(m21),
  (p71)-[:WROTE]->(m21)
CREATE (m22:Movie {title: 'A Borrowed Summer in Marrow Point', released: 2000, tagline: 'Nobody leaves the island unchanged, even here.'})
CREATE (p72:Person {name: 'Zelda Marbrook', born: 1947})
CREATE (p73:Person {name: 'Rhosyn Crannwick', born: 1984})
CREATE (p74:Person {name: 'Greer Wynwick', born: 1980})
CREATE
  (p20)-[:DIRECTED]->(m22),
  (p30)-[:DIRECTED]->(m22),
  (p72)-[:ACTED_IN {roles: ['Station Master']}]->(m22),
  (p73)-[:ACTED_IN {roles: ['Professor Dessford', 'Uncle Dunnott']}]->(m22),
  (p71)-[:ACTED_IN {roles: ['Jory Rosmere']}]->(m22),
  (p60)-[:ACTED_IN {roles: ['Doctor Belmere']}]->(m22),
  (p74)-[:PRODUCED]->(m22)
CREATE (m23:Movie {title: 'Last Engine to Tarrow Street', released: 1988, tagline: 'Light travels farther than rumours, and she knows it.'})
CREATE (p75:Person {name: 'Jonquil Garford', born: 1939})
CREATE (p76:Person {name: 'Thaddeus Braeford', born: 1974})
CREATE (p77:Person {name: 'Ferris Pemholm', born: 1966})
CREATE
  (p42)-[:DIRECTED]->(m23),
  (p75)-[:ACTED_IN {roles: ['Sister Nornott']}]->(m23),
  (p33)-[:ACTED_IN {roles: ['Yolande Fenlace']}]->(m23),
  (p49)-[:ACTED_IN {roles: ['Uncle Braebrook']}]->(m23),
  (p76)-[:ACTED_IN {roles: ['Sister Elthorne']}]->(m23),
  (p77)-[:ACTED_IN {roles: ['Uncle Corridge']}]->(m23)
CREATE (m24:Movie {title: 'Twelve Burning Nights', released: 1995, tagline: 'Love arrives on the late ferry, and she knows it.'})
CREATE (p78:Person {name: 'Caedmon Lorfell', born: 1963})
CREATE (p79:Person {name: 'Sabeth Halfell', born: 1953})
CREATE (p80:Person {name: 'Imre Ithworth', born: 1973})
CREATE (p81:Person {name: 'Waldo Dunbrook', born: 1940})
CREATE
  (p78)-[:DIRECTED]->(m24),
  (p35)-[:DIRECTED]->(m24),
  (p5)-[:ACTED_IN {roles: ['Corentin Norvale', 'Giselle Belrick']}]->(m24),
  (p79)-[:ACTED_IN {roles: ['Mireille Ormshaw']}]->(m24),
  (p17)-[:ACTED_IN {roles: ['Maelis Crannthorne']}]->(m24),
  (p80)-[:ACTED_IN {roles: ['Anselm Tamwick']}]->(m24),
  (p3)-[:ACTED_IN {roles: ['Averil Ashnott']}]->(m24),
  (p72)-[:ACTED_IN {roles: ['The Stranger']}]->(m24),
  (p81)-[:PRODUCED]->(m24)
CREATE (m25:Movie {title: 'Last Cartographer to Osterby', released: 1998, tagline: 'Love arrives on the late ferry, even here.'})
CREATE (p82:Person {name: 'Zelda Ashnott', born: 1943})
CREATE (p83:Person {name: 'Lazlo Lornott', born: 1965})
CREATE (p84:Person {name: 'Zelda Ormgate', born: 1956})
CREATE (p85:Person {name: 'Mireille Vorcott', born: 1966})
CREATE
  (p82)-[:DIRECTED]->(m25),
  (p83)-[:ACTED_IN {roles: ['The Twin', 'Inspector Elcombe']}]->(m25),
  (p84)-[:ACTED_IN {roles: ['Young Garford']}]->(m25),
  (p85)-[:ACTED_IN {roles: ['The Cartographer', 'Zoltan Tamworth']}]->(m25)
CREATE (m26:Movie {title: 'Aviaries of Marrow Point', released: 2015, tagline: 'The tide keeps its own accounts...'})
CREATE (p86:Person {name: 'Tamsin Rosmere', born: 1970})
CREATE (p87:Person {name: 'Kestrel Northorne', born: 1985})
CREATE (p88:Person {name: 'Kaspar Wynford', born: 1961})
CREATE (p89:Person {name: 'Ione Elcombe'})
CREATE
  (p10)-[:DIRECTED]->(m26),
  (p86)-[:ACTED_IN {roles: ['The Widow']}]->(m26),
  (p87)-[:ACTED_IN {roles: ['Verity Fencombe', 'Petronel Ithcott']}]->(m26),
  (p88)-[:ACTED_IN {roles: ['Doctor Lorrick']}]->(m26),
  (p89)-[:ACTED_IN {roles: ['Delphine Selgate']}]->(m26)
CREATE (m27:Movie {title: 'Nine Broken Nights', released: 2017, tagline: 'Nobody leaves the island unchanged, until tonight.'})
CREATE (p90:Person {name: 'Mabon Fenworth', born: 1992})
CREATE (p91:Person {name: 'Casimir Crannholm', born: 1928})
CREATE (p92:Person {name: 'Casimir Ithstead', born: 1933})
CREATE (p93:Person {name: 'Mabon Quillace'})
CREATE
  (p90)-[:DIRECTED]->(m27),
  (p91)-[:ACTED_IN {roles: ['Old Elwick']}]->(m27),
  (p92)-[:ACTED_IN {roles: ['Halvard Lordane']}]->(m27),
  (p54)-[:ACTED_IN {roles: ['Rosalind Mardane']}]->(m27),
  (p79)-[:ACTED_IN {roles: ['Sister Braefell', 'The Twin']}]->(m27),
  (p93)-[:ACTED_IN {roles: ['Professor Fenlace']}]->(m27),
  (p33)-[:PRODUCED]->(m27)
CREATE (m28:Movie {title: 'Meridians of the Amberline', released: 1984})
CREATE (p94:Person {name: 'Yannick Belcott', born: 1961})
CREATE (p95:Person {name: 'Dagny Yarshaw', born: 1932})
CREATE (p96:Person {name: 'Vesna Lorshaw', born: 1931})
CREATE
  (p74)-[:DIRECTED]->(m28),
  (p94)-[:ACTED_IN {roles: ['The Ferryman']}]->(m28),
  (p68)-[:ACTED_IN {roles: ['Lighthouse Keeper']}]->(m28),
  (p27)-[:ACTED_IN {roles: ['Thaddeus Braegate', 'Sergeant Tamrick']}]->(m28),
  (p93)-[:ACTED_IN {roles: ['Father Tamlowe']}]->(m28),
  (p95)-[:ACTED_IN {roles: ['Yannick Lorstead', 'Thaddeus Corcombe']}]->(m28),
  (p96)-[:PRODUCED]->(m28)
CREATE (m29:Movie {title: 'Last Meridian to Vantry Falls', released: 1983, tagline: 'The storm was only the beginning, whatever it costs.'})
CREATE (p97:Person {name: 'Dagny Vorwick', born: 1937})
CREATE (p98:Person {name: 'Benedek Elnott', born: 1935})
CREATE (p99:Person {name: 'Jessamy Quilnott', born: 1940})
CREATE (p100:Person {name: 'Marisol Braerick', born: 1961})
CREATE (p101:Person {name: 'Odile Braerick', born: 1949})
CREATE
  (p97)-[:DIRECTED]->(m29),
  (p18)-[:ACTED_IN {roles: ['Mrs. Pemgate']}]->(m29),
  (p98)-[:ACTED_IN {roles: ['Delphine Halstead']}]->(m29),
  (p25)-[:ACTED_IN {roles: ['Madame Ormridge']}]->(m29),
  (p99)-[:ACTED_IN {roles: ['Ferris Halgate', 'Harbour Pilot']}]->(m29),
  (p100)-[:ACTED_IN {roles: ['Bram Marrick']}]->(m29),
  (p101)-[:PRODUCED]->(m29)
CREATE (m30:Movie {title: 'Tides of Fenwick Moor', released: 2005, tagline: 'Love arrives on the late ferry, even here.'})
CREATE (p102:Person {name: 'Wren Kelfell', born: 1940})
CREATE (p103:Person {name: 'Dagny Quilvale', born: 1948})
CREATE (p104:Person {name: 'Osric Vorworth', born: 1976})
CREATE (p105:Person {name: 'Leocadia Quilshaw', born: 1986})
CREATE
  (p102)-[:DIRECTED]->(m30),
  (p39)-[:ACTED_IN {roles: ['Bandleader']}]->(m30),
  (p19)-[:ACTED_IN {roles: ['The Ferryman']}]->(m30),
  (p103)-[:ACTED_IN {roles: ['Captain Ormcombe']}]->(m30),
  (p104)-[:ACTED_IN {roles: ['Uncle Tamgate', 'Quenby Braecott']}]->(m30),
  (p105)-[:ACTED_IN {roles: ['Uncle Dessbrook']}]->(m30)
CREATE (m31:Movie {title: 'Eleven Burning Nights', released: 2005, tagline: 'The tide keeps its own accounts, if you let it.'})
CREATE (p106:Person {name: 'Casimir Elridge', born: 1963})
CREATE (p107:Person {name: 'Sabeth Braegate', born: 1994})
CREATE (p108:Person {name: 'Bram Dunbrook', born: 1945})
CREATE
  (p106)-[:DIRECTED]->(m31),
  (p107)-[:ACTED_IN {roles: ['Rosalind Corstead']}]->(m31),
  (p28)-[:ACTED_IN {roles: ['Young Braerick']}]->(m31),
  (p86)-[:ACTED_IN {roles: ['Uncle Elcott', 'Jory Garlowe']}]->(m31),
  (p34)-[:ACTED_IN {roles: ['Old Kelwick', 'Ione Corridge']}]->(m31),
  (p108)-[:ACTED_IN {roles: ['The Ferryman']}]->(m31)
CREATE (m32:Movie {title: 'The Lantern Signal', released: 2007, tagline: 'Silence is a kind of answer, until tonight.'})
CREATE (p109:Person {name: 'Ingrid Ashridge', born: 1979})
CREATE (p110:Person {name: 'Elodie Marrick', born: 1979})
CREATE
  (p109)-[:DIRECTED]->(m32),
  (p80)-[:ACTED_IN {roles: ['Night Porter']}]->(m32),
  (p110)-[:ACTED_IN {roles: ['Doctor Rosrick']}]->(m32),
  (p54)-[:ACTED_IN {roles: ['Rhosyn Norholm']}]->(m32),
  (p64)-[:WROTE]->(m32)
CREATE (m33:Movie {title: 'Under the Glass Tide', released: 2019, tagline: 'Every map hides a shore, and she knows it.'})
CREATE (p111:Person {name: 'Osric Lorlace', born: 1981})
CREATE (p112:Person {name: 'Kaspar Gargate', born: 1979})
CREATE
  (p111)-[:DIRECTED]->(m33),
  (p71)-[:ACTED_IN {roles: ['Sister Hallowe', 'Mrs. Wynworth']}]->(m33),
  (p112)-[:ACTED_IN {roles: ['The Cartographer', 'Jory Braeford']}]->(m33),
  (p37)-[:ACTED_IN {roles: ['Bandleader', 'Hesper Rosnott']}]->(m33)
CREATE (m34:Movie {title: 'The Glass Ledger', released: 2015, tagline: 'Every ledger balances in the end, whatever it costs.'})
CREATE (p113:Person {name: 'Idris Quilridge', born: 1928})
CREATE (p114:Person {name: 'Dagny Dessholm', born: 1951})
CREATE (p115:Person {name: 'Idris Tamholm', born: 1991})
CREATE
  (p104)-[:DIRECTED]->(m34),
  (p113)-[:ACTED_IN {roles: ['The Stranger']}]->(m34),
  (p114)-[:ACTED_IN {roles: ['Ingrid Rosthorne']}]->(m34),
  (p115)-[:ACTED_IN {roles: ['Sister Norwick']}]->(m34)
CREATE (m35:Movie {title: 'The Hollow Carousel', released: 2012, tagline: 'Home is the hardest journey, until tonight.'})
CREATE (p116:Person {name: 'Benedek Yarmere', born: 1966})
CREATE (p117:Person {name: 'Quenby Yarbrook', born: 1993})
CREATE
  (p116)-[:DIRECTED]->(m35),
  (p28)-[:ACTED_IN {roles: ['Professor Tamford']}]->(m35),
  (p93)-[:ACTED_IN {roles: ['Night Porter', 'Lighthouse Keeper']}]->(m35),
  (p40)-[:ACTED_IN {roles: ['Father Yarstead', 'The Cartographer']}]->(m35),
  (p43)-[:ACTED_IN {roles: ['The Ferryman', 'The Stranger']}]->(m35),
  (p117)-[:PRODUCED]->(m35)
CREATE (m36:Movie {title: 'A Sleeping Summer in Osterby', released: 1975, tagline: 'A borrowed life is still a life...'})
CREATE (p118:Person {name: 'Corentin Vorridge', born: 1935})
CREATE (p119:Person {name: 'Tiberio Selgate', born: 1949})
CREATE (p120:Person {name: 'Anselm Tamlowe', born: 1945})
CREATE (p121:Person {name: 'Pell Marfell', born: 1957})
CREATE
  (p118)-[:DIRECTED]->(m36),
  (p119)-[:ACTED_IN {roles: ['The Cartographer']}]->(m36),
  (p120)-[:ACTED_IN {roles: ['Professor Quilfell']}]->(m36),
  (p82)-[:ACTED_IN {roles: ['Dagny Norcombe', 'The Twin']}]->(m36),
  (p28)-[:ACTED_IN {roles: ['Anselm Belgate']}]->(m36),
  (p75)-[:ACTED_IN {roles: ['Uncle Quilrick']}]->(m36),
  (p121)-[:ACTED_IN {roles: ['Mabon Dunshaw']}]->(m36)
CREATE (m37:Movie {title: 'Eleven Distant Nights', released: 2013, tagline: 'Love arrives on the late ferry, even here.'})
CREATE (p122:Person {name: 'Kestrel Tamnott', born: 1977})
CREATE (p123:Person {name: 'Verity Tamrick', born: 1931})
CREATE (p124:Person {name: 'Odile Ashshaw', born: 1952})
CREATE
  (p122)-[:DIRECTED]->(m37),
  (p123)-[:ACTED_IN {roles: ['The Clerk', 'Yannick Lorgate']}]->(m37),
  (p86)-[:ACTED_IN {roles: ['Tamsin Lorridge', 'The Clerk']}]->(m37),
  (p124)-[:ACTED_IN {roles: ['Ysolde Ashrick']}]->(m37),
  (p88)-[:ACTED_IN {roles: ['Inspector Corstead']}]->(m37)
CREATE (m38:Movie {title: 'Last Observatory to Kessler Bay', released: 2007, tagline: 'Trust the quiet ones...'})
CREATE (p125:Person {name: 'Verity Yarlace', born: 1962})
CREATE (p126:Person {name: 'Averil Garbrook', born: 1941})
CREATE (p127:Person {name: 'Jonquil Dessthorne', born: 1966})
CREATE
  (p125)-[:DIRECTED]->(m38),
  (p126)-[:ACTED_IN {roles: ['Rhosyn Elford', 'Inspector Rosthorne']}]->(m38),
  (p127)-[:ACTED_IN {roles: ['Imre Ithwick']}]->(m38),
  (p50)-[:ACTED_IN {roles: ['Mrs. Belford']}]->(m38),
  (p65)-[:ACTED_IN {roles: ['Ulric Corcott']}]->(m38),
  (p15)-[:ACTED_IN {roles: ['Sergeant Wynmere']}]->(m38)
CREATE (p128:Person {name: 'Hollis Garford'})
CREATE (p129:Person {name: 'Xanthe Ormridge', born: 1947})
CREATE (p130:Person {name: 'Lorcan Dunfell'})
CREATE (p131:Person {name: 'Quenby Corholm', born: 1975})
CREATE
  (p128)-[:REVIEWED {summary: 'Too clever by half, and it knows it', rating: 96}]->(m9),
  (p129)-[:REVIEWED {summary: 'The finest ensemble of the decade', rating: 56}]->(m15),
  (p131)-[:REVIEWED {summary: 'A patient, luminous piece of work', rating: 94}]->(m13),
  (p129)-[:REVIEWED {summary: 'The finest ensemble of the decade', rating: 38}]->(m20)
CREATE
  (p129)-[:REVIEWED {summary: 'Handsome to look at, hard to love', rating: 50}]->(m14),
  (p131)-[:REVIEWED {summary: 'A patient, luminous piece of work', rating: 63}]->(m26),
  (p131)-[:REVIEWED {summary: 'An honest failure worth seeing', rating: 69}]->(m22),
  (p130)-[:REVIEWED {summary: 'Handsome to look at, hard to love', rating: 35}]->(m24)
CREATE
  (p129)-[:FOLLOWS]->(p128),
  (p130)-[:FOLLOWS]->(p129),
  (p131)-[:FOLLOWS]->(p129)
)cypher";
// clang-format on

}  // namespace

// Returns a view of a compile-time constant, valid for the whole run, with no copy made. The text
// must stay one statement with each node's clause ahead of its uses: p1 is created beside m1 and
// reused for m2, and in Cypher an unbound name in CREATE would make a new, unlabelled node.
// Property totals change with edits: films give 38 x 3 - 1 = 113 (m28 has no tagline), people 131
// x 2 - 5 = 257 (five lack born), 172 roles lists and 8 reviews x 2 = 16, together 558.
std::string_view example_movies_script() { return kScript; }

}  // namespace pelmanor
